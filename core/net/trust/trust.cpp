// The forgetting tables, the ask and not-paired sets, the account sets and the roster signal.

#include "core/net/trust/trust.h"

#include <algorithm>
#include <limits>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/config/identity.h"
#include "core/net/ids.h"

namespace sk::net {

namespace {
// Keeps the records that decide whether a computer may be trusted or dialled again. The forgetting
// tables sit together in net.trust under one lock, and forgotten_since answers from them for code
// about to pair a computer, while clear_forgetting wipes them once it is paired. Asks, refusals
// and account check-ins live in sets of their own; what makes a new dial worthwhile ends in
// remove_and_notify, which signals through net.roster_signal. Vouched questions are withdrawn or
// expired here, and announced once their table is unlocked.
constexpr std::string_view kTarget = "skerrivale_core::net";

// A time from the future, left by a clock that ran ahead, would make the computer look forgotten
// after any pairing until then. With now at 1000, a stored 5000 becomes 1000 and a stored 400
// stays.
IdTimeMap capped_at_now(const IdTimeMap& times, std::uint64_t now) {
  IdTimeMap out;
  for (const auto& [id, t] : times) out.emplace(id, std::min(t, now));
  return out;
}

bool is_self(const NetState& net, const std::string& id) { return id == net.own_id || id == net.legacy_id; }

// Copies the set under its lock, so the caller gets a snapshot it can walk freely.
template <typename S>
std::vector<std::string> ids_of(const Guarded<S>& set) {
  return set.with([](const S& s) { return std::vector<std::string>(s.begin(), s.end()); });
}

}  // namespace

// A note lives as long as either table still has its id. The caller must already hold the lock on
// the tables.
void prune_forgetting_notes(ForgettingTables& t) {
  std::erase_if(t.forgotten_notes,
                [&](const auto& kv) { return !t.forgotten.count(kv.first) && !t.forgotten_here.count(kv.first); });
}

// Replaces the whole table and empties forgotten_strangers with it.
void load_forgotten(NetState& net, const IdTimeMap& times) {
  auto map = capped_at_now(times, net.clock->system_ms());
  net.trust.with([&](ForgettingTables& t) {
    t.forgotten = std::move(map);
    t.forgotten_strangers.clear();
  });
}

void load_forgotten_here(NetState& net, const IdTimeMap& times) {
  auto map = capped_at_now(times, net.clock->system_ms());
  net.trust.with([&](ForgettingTables& t) { t.forgotten_here = std::move(map); });
}

// Call this after load_forgotten and load_forgotten_here. It moves entries between their tables
// and drops notes whose id is in neither, so run first it would lose the notes, and the later
// loads would overwrite the moves.
void load_forgotten_notes(NetState& net, const std::map<std::string, ForgettingNote>& notes) {
  net.trust.with([&](ForgettingTables& t) {
    t.forgotten_notes = notes;
    // A computer that said itself it dropped this one was forgotten here, not everywhere.
    for (const auto& [id, note] : notes) {
      if (note.by != id) continue;
      auto it = t.forgotten.find(id);
      if (it == t.forgotten.end()) continue;
      const auto at = it->second;
      t.forgotten.erase(it);
      // If both tables had the id, the later time stays: 300 moved onto 500 leaves 500.
      auto [here, fresh] = t.forgotten_here.emplace(id, at);
      if (!fresh) here->second = std::max(here->second, at);
    }
    prune_forgetting_notes(t);
  });
}

IdTimeMap copy_forgotten(const NetState& net) {
  return net.trust.with([](const ForgettingTables& t) { return t.forgotten; });
}
IdTimeMap copy_forgotten_here(const NetState& net) {
  return net.trust.with([](const ForgettingTables& t) { return t.forgotten_here; });
}
std::map<std::string, ForgettingNote> copy_forgotten_notes(const NetState& net) {
  return net.trust.with([](const ForgettingTables& t) { return t.forgotten_notes; });
}

// Oldest forgetting first; entries with the same time keep the table's order.
std::vector<std::pair<std::string, std::uint64_t>> copy_forgotten_entries(const NetState& net) {
  auto list = net.trust.with([](const ForgettingTables& t) {
    return std::vector<std::pair<std::string, std::uint64_t>>(t.forgotten.begin(), t.forgotten.end());
  });
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return list;
}

std::vector<std::string> copy_outgoing_asks(const NetState& net) { return ids_of(net.outgoing_asks); }
std::vector<std::string> copy_not_paired_set(const NetState& net) { return ids_of(net.not_paired); }

// Asking a computer takes back an earlier refusal of it, and clears its backoff and "not paired"
// mark so that neither holds up the dial.
void start_ask(NetState& net, const std::string& id) {
  net.outgoing_asks.with([&](IdSet& s) { s.insert(id); });
  net.turned_down.with([&](IdSet& s) { s.erase(id); });
  remove_and_notify(net, id);
}

// Drops the backoff along with the ask, so failed dials for this ask do not delay a later one.
void cancel_ask(NetState& net, const std::string& id) {
  net.outgoing_asks.with([&](IdSet& s) { s.erase(id); });
  net.dial_backoff.with([&](auto& m) { m.erase(id); });
}

// Only the exact reason "declined" ends the ask. After any other, such as a busy or rate-limited
// answer, it stays open.
void declined_answer(NetState& net, const std::string& id, std::string_view reason) {
  if (reason == "declined") net.outgoing_asks.with([&](IdSet& s) { s.erase(id); });
}

// Takes effect only for a computer that is paired here. The insert succeeds once, so the message
// is logged once until clear_not_paired removes the mark.
void note_not_paired(NetState& net, const Locked<PairedMap>& paired, const std::string& id, std::string_view reason) {
  if (reason != "not paired") return;
  if (!is_paired(paired, id)) return;
  if (!net.not_paired.with([&](IdSet& s) { return s.insert(id).second; })) return;
  log::info(kTarget, "{} no longer trusts this computer", identity::short_id(id));
}

void clear_not_paired(NetState& net, const std::string& id) {
  net.not_paired.with([&](IdSet& s) { s.erase(id); });
}

bool is_on_account(const NetState& net, const std::string& id) {
  return net.account_computers.with([&](const IdSet& s) { return s.count(id) != 0; });
}

// The first time seen is just recorded, as there is nothing to compare it with. After that only a
// later time counts: 100 followed by 100 does nothing, 100 followed by 160 clears what stops the
// dial, unless the computer is connected.
void note_account_seen(NetState& net, const std::string& id, std::uint64_t seen) {
  if (is_self(net, id)) return;
  auto old = net.account_seen.with([&](auto& m) -> std::optional<std::uint64_t> {
    std::optional<std::uint64_t> before;
    if (auto it = m.find(id); it != m.end()) before = it->second;
    m[id] = seen;
    return before;
  });
  if (!old || seen <= *old) return;
  if (is_connected(net, id)) return;
  // It checked in since, so it may hold this computer now: an earlier "not paired" no longer
  // stops the dial, else two computers that trust each other never meet when the one turned
  // away is the only one that dials.
  remove_and_notify(net, id);
}

// Does nothing while no sender is set or when its receiver has closed. The message carries no
// data, so the receiver has to read the current state itself.
void notify_roster_change(NetState& net) {
  net.roster_signal.with([](std::optional<kit::Sender<std::monostate>>& tx) {
    if (tx && !tx->is_closed()) (void)tx->send(std::monostate{});
  });
}

// Takes nothing out of the paired map: what it removes is the backoff and the "not paired" mark.
// Both go before the signal, so whoever wakes on it does not find them still in place.
void remove_and_notify(NetState& net, const std::string& id) {
  net.dial_backoff.with([&](auto& m) { m.erase(id); });
  clear_not_paired(net, id);
  notify_roster_change(net);
}

// The refusal is dropped together with the block, but an id that was not blocked keeps its
// refusal.
void unblock(NetState& net, Locked<TextSet>& blocked, const std::string& id) {
  if (!blocked.write([&](TextSet& s) { return s.erase(id) != 0; })) return;
  net.turned_down.with([&](IdSet& s) { s.erase(id); });
  post(net, event::BlockedChanged{id});
}

// An undone note cancels the time in forgotten but not the one in forgotten_here. With 500 in
// forgotten marked undone and 300 in forgotten_here, t = 400 gives false. An equal time counts as
// forgotten, so a tie goes against trust.
bool forgotten_since(const NetState& net, const std::string& id, std::uint64_t t) {
  return net.trust.with([&](const ForgettingTables& tables) {
    std::optional<std::uint64_t> a, b;
    if (auto it = tables.forgotten.find(id); it != tables.forgotten.end()) {
      auto note = tables.forgotten_notes.find(id);
      if (note == tables.forgotten_notes.end() || !note->second.undone) a = it->second;
    }
    if (auto it = tables.forgotten_here.find(id); it != tables.forgotten_here.end()) b = it->second;
    // Without this, an id in neither table would count as time 0 and look forgotten for t = 0.
    if (!a && !b) return false;
    return std::max(a.value_or(0), b.value_or(0)) >= t;
  });
}

// Erases from the four tables under one lock, but posts only if a forgetting time was removed; a
// lone note or stranger entry goes silently.
void clear_forgetting(NetState& net, const std::string& id) {
  const bool was = net.trust.with([&](ForgettingTables& t) {
    t.forgotten_strangers.erase(id);
    t.forgotten_notes.erase(id);
    const bool a = t.forgotten.erase(id) != 0;
    const bool b = t.forgotten_here.erase(id) != 0;
    return a || b;
  });
  if (was) post(net, event::TrustChanged{id});
}

// Leaves the old id alone while it is connected, since it is then evidently in use. Removing it
// from the map comes first, and an id that was not paired is not announced to anyone.
void change_id(NetState& net, Locked<PairedMap>& paired, const std::string& old_id) {
  if (is_connected(net, old_id)) return;
  if (!paired.write([&](PairedMap& m) { return m.erase(old_id) != 0; })) return;
  log::info(kTarget, "{} changed its id; forgetting the old one", identity::short_id(old_id));
  net.outgoing_asks.with([&](IdSet& s) { s.erase(old_id); });
  post(net, event::Unpaired{old_id});
  send_to_all(net, protocol::Message::Unpaired{old_id});
}

// Covers questions about the computer as well as those it vouched for. Expired ones are erased
// without an announcement because expire_pending has already made it.
void withdraw_questions(NetState& net, const std::string& id) {
  std::vector<std::string> gone;
  net.vouch_questions.with([&](auto& table) {
    for (auto it = table.begin(); it != table.end();) {
      if (it->first == id || it->second.voucher == id) {
        if (!it->second.expired) gone.push_back(it->first);
        it = table.erase(it);
      } else {
        ++it;
      }
    }
  });
  for (const auto& g : gone) announce_question_gone(net, g);
}

// An expired question is marked and stays in the table, so apply_let_in_answer can still find it.
// The mark also keeps it from being announced again on the next call.
void expire_pending(NetState& net, Instant now) {
  std::vector<std::string> expired;
  net.vouch_questions.with([&](auto& table) {
    for (auto& [id, q] : table) {
      if (q.expired) continue;
      const auto age = now > q.raised ? now - q.raised : Duration::zero();
      // The age is cut to whole seconds, so 59.9 s counts as 59 and stays open, while 60 s
      // expires.
      if (std::chrono::duration_cast<std::chrono::seconds>(age).count() > 59) {
        q.expired = true;
        expired.push_back(id);
      }
    }
  });
  for (const auto& id : expired) announce_question_gone(net, id);
}

// AskEnded names just the id, so it is held back while the same computer still waits on its own
// connection, or it would end that question too.
void announce_question_gone(NetState& net, const std::string& id) {
  if (net.let_in_questions.with([&](const auto& table) { return table.count(id) != 0; })) return;
  post(net, event::AskEnded{id});
}

}  // namespace sk::net
