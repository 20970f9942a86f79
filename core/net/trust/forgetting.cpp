// Forgetting: recording a computer as forgotten here or across the group, what peers report,
// what the account takes off for good, and taking a forgetting back.

#include <algorithm>
#include <limits>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/config/identity.h"
#include "core/net/ids.h"
#include "core/net/trust/trust.h"

namespace sk::net {

namespace {
constexpr std::string_view kTarget = "skerrivale_core::net";
constexpr std::size_t kForgottenCap = 256;
constexpr std::uint64_t kUndoWindowMs = 600'000;

bool is_self(const NetState& net, const std::string& id) { return id == net.own_id || id == net.legacy_id; }

// The smallest time among the entries `pick` accepts, the first in id order among equals.
template <typename Pick>
IdTimeMap::iterator oldest(IdTimeMap& m, Pick pick) {
  // Stays at end() when `pick` accepts nothing; remember_forgotten relies on that to fall back
  // from strangers to the whole table.
  auto victim = m.end();
  for (auto it = m.begin(); it != m.end(); ++it)
    if (pick(it->first) && (victim == m.end() || it->second < victim->second)) victim = it;
  return victim;
}

// Nothing means not paired, while a paired computer with an empty name still yields a value.
// Callers use that difference to choose the reach, so they must ask before erasing the pairing.
std::optional<std::string> paired_name(const Locked<PairedMap>& paired, const std::string& id) {
  return paired.read([&](const PairedMap& m) -> std::optional<std::string> {
    auto it = m.find(id);
    return it == m.end() ? std::nullopt : std::optional(it->second.name);
  });
}

}  // namespace

// True only if the forgetting was newly recorded and survived the cap. It leaves the paired map
// alone: removing the pairing and ending the session is up to the caller.
bool remember_forgotten(NetState& net, const std::string& given, std::uint64_t at, ForgetReach reach,
                        const std::optional<std::string>& name, const std::optional<std::string>& by) {
  if (is_self(net, given)) return false;
  // Kept under the form the gossip uses, whatever spelling it came in.
  const auto canon = canonical_computer_id(given);
  if (!canon || is_self(net, *canon)) return false;
  const std::string& id = *canon;
  // A time ahead of this clock is brought down to now; otherwise it would outrank later
  // forgettings until the clock caught up.
  const std::uint64_t when = std::min(at, net.clock->system_ms());
  const bool recorded = net.trust.with([&](ForgettingTables& t) {
    if (reach == ForgetReach::Here) {
      auto it = t.forgotten_here.find(id);
      if (it != t.forgotten_here.end() && it->second >= when) return false;
      t.forgotten_here[id] = when;
      while (t.forgotten_here.size() > kForgottenCap)
        t.forgotten_here.erase(oldest(t.forgotten_here, [](const std::string&) { return true; }));
      // The new entry may itself have been the oldest and gone straight out again. That counts as
      // not recorded, so no note is written and no event posted.
      if (!t.forgotten_here.count(id)) {
        prune_forgetting_notes(t);
        return false;
      }
    } else {
      auto it = t.forgotten.find(id);
      if (it != t.forgotten.end()) {
        if (it->second >= when) return false;
        auto note = t.forgotten_notes.find(id);
        // The sum stops at the largest value instead of wrapping round. With a forgetting at
        // 1,000,000 that was taken back, a report at 1,600,000 is still refused and one at
        // 1,600,001 counts.
        const std::uint64_t until = it->second > std::numeric_limits<std::uint64_t>::max() - kUndoWindowMs
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : it->second + kUndoWindowMs;
        if (note != t.forgotten_notes.end() && note->second.undone && when <= until) return false;
      }
      // A stranger is an entry recorded while its computer was not paired here. A report about a
      // paired one lifts the mark, but a later unpaired report never puts it on an entry already
      // held.
      if (reach == ForgetReach::Everywhere)
        t.forgotten_strangers.erase(id);
      else if (it == t.forgotten.end())
        t.forgotten_strangers.insert(id);
      t.forgotten[id] = when;
      while (t.forgotten.size() > kForgottenCap) {
        // Strangers go first, however new they are, so a flood of unknown ids cannot push out the
        // forgettings of computers once paired here.
        auto victim = oldest(t.forgotten, [&](const std::string& x) { return t.forgotten_strangers.count(x) != 0; });
        if (victim == t.forgotten.end()) victim = oldest(t.forgotten, [](const std::string&) { return true; });
        t.forgotten_strangers.erase(victim->first);
        t.forgotten.erase(victim);
      }
      if (!t.forgotten.count(id)) {
        prune_forgetting_notes(t);
        return false;
      }
    }
    auto& note = t.forgotten_notes[id];
    // A blank or absent name leaves the one already noted in place.
    if (name && !text::trim_white_space(*name).empty()) note.name = *name;
    // The reporter and the undone mark belong to the group-wide forgetting, so one made only here
    // leaves both untouched.
    if (reach != ForgetReach::Here) {
      note.by = by;
      note.undone = false;
    }
    prune_forgetting_notes(t);
    return true;
  });
  if (!recorded) return false;
  withdraw_questions(net, id);
  post(net, event::TrustChanged{id});
  return true;
}

std::vector<protocol::Forgotten> roster_drop_forgotten(NetState& net, Locked<PairedMap>& paired,
                                                       const std::string& sender,
                                                       std::vector<protocol::Forgotten> entries) {
  const std::uint64_t now = net.clock->system_ms();
  std::vector<protocol::Forgotten> list;
  for (auto& e : entries) {
    auto id = canonical_computer_id(e.id);
    if (!id) continue;
    list.push_back({std::move(*id), std::min(e.at, now)});
  }
  if (list.size() > kForgottenCap) {
    // Newest first for the cut, then reversed so the kept ones are applied oldest first. In the
    // other order, older entries meeting a full table could be evicted on arrival. A list within
    // the cap keeps the order it came in.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.at > b.at; });
    list.resize(kForgottenCap);
    std::reverse(list.begin(), list.end());
  }
  std::vector<protocol::Forgotten> fresh;
  for (const auto& entry : list) {
    // Named rather than bound: clang 14 cannot capture a structured binding.
    const auto& id = entry.id;
    const auto at = entry.at;
    const auto name = paired_name(paired, id);
    const auto reach = name ? ForgetReach::Everywhere : ForgetReach::EverywhereUnpaired;
    // A report already known stops here, so hearing it again neither touches a pairing nor appears
    // in the returned list.
    if (!remember_forgotten(net, id, at, reach, name, sender)) continue;
    // One paired again after the forgetting stays.
    const bool removed = paired.write([&](PairedMap& m) {
      auto it = m.find(id);
      if (it == m.end() || it->second.since > at) return false;
      m.erase(it);
      return true;
    });
    if (removed) {
      log::info(kTarget, "{} was forgotten elsewhere in the group; dropping it", identity::short_id(id));
      let_go_of(net, id);
    }
    // Listed even when no pairing was removed: the result holds what was newly recorded, not what
    // was dropped.
    fresh.push_back({id, at});
  }
  return fresh;
}

bool roster_drop_removed(NetState& net, Locked<PairedMap>& paired, const std::vector<std::string>& ids) {
  std::vector<std::string> valid, dropped;
  // The two locks nest, paired map outside and let-go set inside. Ending sessions and posting
  // events wait until both callbacks have returned.
  paired.write([&](PairedMap& m) {
    net.account_let_go.with([&](IdSet& let_go) {
      for (const auto& given : ids) {
        auto id = canonical_computer_id(given);
        if (!id) continue;
        valid.push_back(*id);
        if (is_self(net, *id)) continue;
        let_go.insert(*id);
        auto it = m.find(*id);
        // Marked as let go above in either case, but a pairing made by hand, neither through the
        // account nor by introduction, is kept.
        if (it == m.end() || !(it->second.via_account || it->second.introduced)) continue;
        m.erase(it);
        dropped.push_back(*id);
      }
    });
  });
  for (const auto& id : dropped) {
    log::info(kTarget, "{} was taken off the account for good; dropping it", identity::short_id(id));
    let_go_of(net, id);
  }
  for (const auto& id : valid) withdraw_questions(net, id);
  return !dropped.empty();
}

void forget_computer(NetState& net, Locked<PairedMap>& paired, const std::string& id, bool everywhere) {
  auto removed = paired.write([&](PairedMap& m) -> std::optional<Paired> {
    auto it = m.find(id);
    if (it == m.end()) return std::nullopt;
    auto p = std::move(it->second);
    m.erase(it);
    return p;
  });
  net.outgoing_asks.with([&](IdSet& s) { s.erase(id); });
  clear_not_paired(net, id);
  clear_mismatch(net, id);
  // Without a pairing nothing is recorded or announced; only a leftover session is ended.
  if (!removed) {
    end_session(net, id);
    return;
  }
  remember_forgotten(net, id, net.clock->system_ms(), everywhere ? ForgetReach::Everywhere : ForgetReach::Here,
                     removed->name, std::nullopt);
  post(net, event::Unpaired{id});
  // Everywhere: the message itself ends the session with the computer, once it has been told.
  if (everywhere)
    send_to_all(net, protocol::Message::Unpaired{id});
  else
    end_session(net, id);
}

bool undo_forgetting(NetState& net, const Locked<PairedMap>& paired, const std::string& id) {
  if (is_paired(paired, id)) return false;
  const bool changed = net.trust.with([&](ForgettingTables& t) {
    const bool here = t.forgotten_here.erase(id) != 0;
    bool marked = false;
    if (t.forgotten.count(id)) {
      // The group-wide entry stays and is only marked, because its time is what lets
      // remember_forgotten turn away repeats of the same report. A second call finds the mark set
      // and reports no change.
      auto& note = t.forgotten_notes[id];
      marked = !note.undone;
      note.undone = true;
    }
    prune_forgetting_notes(t);
    return here || marked;
  });
  if (!changed) return false;
  log::info(kTarget, "taking back the forgetting of {}", identity::short_id(id));
  post(net, event::TrustChanged{id});
  return true;
}

// Expects the pairing to be erased already: it only clears the pending ask, announces the loss and
// ends the session.
void let_go_of(NetState& net, const std::string& id) {
  net.outgoing_asks.with([&](IdSet& s) { s.erase(id); });
  post(net, event::Unpaired{id});
  end_session(net, id);
}

bool may_spread_forgetting(NetState& net, const EndpointOptions& opts, const std::string& sender) {
  const bool vouched_by_person = opts.paired->read([&](const PairedMap& m) {
    auto it = m.find(sender);
    // Being introduced is not enough by itself, but an introduced computer that is also on the
    // account passes.
    return it != m.end() && !(it->second.introduced && !it->second.via_account);
  });
  if (vouched_by_person && !is_blocked(*opts.blocked, sender)) return true;
  log::info(kTarget, "{} is not trusted here to remove computers from the group; its report is ignored",
            identity::short_id(sender));
  return false;
}

void take_third_party_unpaired(NetState& net, const EndpointOptions& opts, const std::string& sender,
                               const std::string& id) {
  if (!may_spread_forgetting(net, opts, sender)) return;
  const auto name = paired_name(*opts.paired, id);
  remember_forgotten(net, id, net.clock->system_ms(), name ? ForgetReach::Everywhere : ForgetReach::EverywhereUnpaired,
                     name, sender);
  // The pairing goes even if the forgetting was not newly recorded. Only a computer that really
  // dropped something passes the word on, which keeps the message from circling in the group.
  const bool removed = opts.paired->write([&](PairedMap& m) { return m.erase(id) != 0; });
  if (!removed) return;
  net.outgoing_asks.with([&](IdSet& s) { s.erase(id); });
  post(net, event::Unpaired{id});
  // Passed on to every computer, the one dropped included: it ends that session once written.
  send_to_all(net, protocol::Message::Unpaired{id});
}

}  // namespace sk::net
