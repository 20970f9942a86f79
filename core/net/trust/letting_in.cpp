// Rosters in the handshake, the person's answers, settling a computer after its handshake, and
// the admission of computers that ask to be let in.

#include "core/net/trust/letting_in.h"

#include <algorithm>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/config/identity.h"
#include "core/device/look_alike.h"
#include "core/kit/select.h"
#include "core/kit/time.h"
#include "core/protocol/json.h"
#include "core/net/trust/trust.h"

namespace sk::net {

namespace {
// Decides which computers enter the paired map. A computer that asks waits in pairing_admission
// while its answer channel sits in net.let_in_questions; apply_let_in_answer takes that channel
// out and sends the verdict, or withdraw_question removes it when the wait ends first.
// settle_after_handshake checks that the computer is still welcome and stores its entry in the
// same write of the map, so a removal cannot slip in between. Rosters are cut to a budget on the
// way out, and on the way in count as vouching by their sender, with the undecided entries passed
// to ask_about_vouched.
constexpr std::string_view kTarget = "skerrivale_core::net";

// The extra byte covers the comma that separates entries in a JSON array.
std::size_t cost(const protocol::RosterEntry& e) { return json::to_string(e).size() + 1; }

}  // namespace

// Works on a copy taken under the read lock, so the paired map itself never loses a relay or an
// entry here. Relays go before whole entries, because an entry without one still tells the peer
// that the computer is trusted.
std::vector<protocol::RosterEntry> roster_for_handshake(const Locked<PairedMap>& paired) {
  auto list = paired.read([](const PairedMap& m) {
    std::vector<protocol::RosterEntry> out;
    out.reserve(m.size());
    for (const auto& [id, p] : m) out.push_back({id, p.name, p.relay, p.since});
    return out;
  });
  std::vector<std::size_t> costs(list.size());
  std::size_t total = 0;
  // The size of each entry is kept so that a later change adjusts the total without serializing
  // the whole list again.
  for (std::size_t i = 0; i < list.size(); ++i) total += costs[i] = cost(list[i]);
  if (total <= kRosterBudget) return list;
  // Strip relays, longest first, until it fits.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].relay) order.push_back(i);
  // Longest first frees the most bytes per relay lost. The stable sort keeps relays of equal
  // length in list order, so the same map gives the same result.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return list[a].relay->size() > list[b].relay->size(); });
  for (std::size_t i : order) {
    if (total <= kRosterBudget) return list;
    list[i].relay.reset();
    const std::size_t now = cost(list[i]);
    // With a total of 1000 and an entry that shrinks from 120 to 70, the total becomes 950.
    total = total - costs[i] + now;
    costs[i] = now;
  }
  // Every relay is gone now: the roster has lost what a peer dials by, even when nothing else
  // must go, and that is worth a warning.
  while (total > kRosterBudget && !list.empty()) {
    // Entries are dropped from the end of the list, so those latest in the map's iteration order
    // go first.
    total -= costs[list.size() - 1];
    list.pop_back();
  }
  log::warn(kTarget, "the trust group is too large for one handshake; {} of it goes in each", list.size());
  return list;
}

// Returns the entries that were let in on the sender's word, or an empty list when the sender is
// not trusted. The trust check and the merge share one write, so the sender cannot be unpaired
// between them; asking the person and signalling wait until the lock is released.
std::vector<protocol::RosterEntry> take_roster(NetState& net, const EndpointOptions& opts, const std::string& sender,
                                               const std::vector<protocol::RosterEntry>& list) {
  std::vector<protocol::RosterEntry> let_in, ask;
  std::string name;
  bool trusted = false;
  opts.paired->write([&](PairedMap& m) {
    auto it = m.find(sender);
    // A sender that is blocked is as untrusted as one that is not paired.
    if (it == m.end() || is_blocked(*opts.blocked, sender)) return;
    trusted = true;
    // Copied because the name is still needed after the lock is gone.
    name = it->second.name;
    ask = roster_merge_vouched(net, m, *opts.blocked, sender, name, list, let_in);
  });
  if (!trusted) {
    log::info(kTarget, "a roster from {}, which is no longer trusted here; ignored", identity::short_id(sender));
    return {};
  }
  ask_about_vouched(net, opts, sender, name, ask);
  if (!let_in.empty()) notify_roster_change(net);
  return let_in;
}

// One answer settles both kinds of question about the same id: one raised by a voucher and one
// from a computer waiting on its own connection. Declining marks the id as turned down, blocking
// also adds it to the blocked set, and allowing undoes both.
void apply_let_in_answer(NetState& net, Locked<PairedMap>& paired, Locked<TextSet>& blocked, const std::string& id,
                         LetInAnswer answer) {
  net.turned_down.with([&](IdSet& s) {
    if (answer == LetInAnswer::Allow)
      s.erase(id);
    else
      s.insert(id);
  });
  bool blocked_changed = false;
  if (answer == LetInAnswer::Block)
    blocked_changed = blocked.write([&](TextSet& s) { return s.insert(id).second; });
  else if (answer == LetInAnswer::Allow)
    blocked_changed = blocked.write([&](TextSet& s) { return s.erase(id) != 0; });
  // Posted only when the set really changed, so blocking an id twice gives one event.
  if (blocked_changed) post(net, event::BlockedChanged{id});
  const auto now = net.clock->now();
  // The question leaves the table whatever the answer is, and one that has reached
  // kVouchQuestionLife counts as not found. Comparing now with raised first keeps a question
  // stamped later than now from yielding a negative age.
  auto question = net.vouch_questions.with([&](auto& table) -> std::optional<VouchQuestion> {
    auto it = table.find(id);
    if (it == table.end()) return std::nullopt;
    auto q = std::move(it->second);
    table.erase(it);
    if (now > q.raised && now - q.raised >= kVouchQuestionLife) return std::nullopt;
    return q;
  });
  // The sender is moved out before the erase destroys its entry, and is used after the lock is
  // released. Sending wakes the wait in pairing_admission.
  auto reply = net.let_in_questions.with([&](auto& table) -> std::optional<kit::OneshotSender<bool>> {
    auto it = table.find(id);
    if (it == table.end()) return std::nullopt;
    auto tx = std::move(it->second.answer);
    table.erase(it);
    return tx;
  });
  if (reply) (void)reply->send(answer == LetInAnswer::Allow);
  // From here on only a vouched question that was allowed matters. A computer waiting on its own
  // connection has its verdict through the reply and gets no map entry here.
  if (!question || answer != LetInAnswer::Allow) return;
  const std::uint64_t now_ms = net.clock->system_ms();
  const auto si = identity::short_id(id);
  std::optional<Paired> entry;
  // Time has passed since the question was raised, so its grounds are checked again under the
  // write lock: the voucher must still be paired, and the computer must not have been forgotten or
  // let go since. If it is already paired, its entry is left alone and entry stays empty.
  paired.write([&](PairedMap& m) {
    if (!m.count(question->voucher)) {
      log::info(kTarget, "not letting in {}: {} that vouched for it is no longer trusted", si,
                identity::short_id(question->voucher));
      return;
    }
    if (forgotten_since(net, id, question->since) ||
        net.account_let_go.with([&](const IdSet& s) { return s.count(id) != 0; })) {
      log::info(kTarget, "not letting in {}: it has been taken out of the group since", si);
      return;
    }
    if (m.count(id)) return;
    Paired p;
    p.name = question->name;
    p.relay = question->relay;
    // The pairing counts from the moment of the answer, not from the time the question carries.
    p.since = now_ms;
    entry = m.emplace(id, p).first->second;
  });
  if (!entry) return;
  // Must come after the forgotten_since check above, which reads the very records this erases.
  clear_forgetting(net, id);
  log::info(kTarget, "letting in {}, which {} vouched for", si, identity::short_id(question->voucher));
  post(net, event::Paired{id, *entry});
  send_to_all(net, protocol::Message::Roster{{{id, entry->name, entry->relay, now_ms}}});
  notify_roster_change(net);
}

// Returns nothing when the computer is no longer welcome, otherwise the entries newly let in: the
// computer itself if it was not paired before, plus those merged from its roster. let_in_ms is the
// moment it was let in, and a forgetting at or after that moment wins.
std::optional<std::vector<protocol::RosterEntry>> settle_after_handshake(
    NetState& net, const EndpointOptions& opts, const std::string& id, const std::string& name,
    const std::optional<std::string>& relay, const std::vector<protocol::RosterEntry>& roster,
    std::uint64_t let_in_ms, LetInKind kind) {
  std::vector<protocol::RosterEntry> let_in, ask;
  std::optional<Paired> posted;
  const bool welcome = opts.paired->write([&](PairedMap& m) {
    auto it = m.find(id);
    bool still = true;
    // A computer let in as paired must still be in the map, and one let in because this side asked
    // must still have its ask open. Other kinds have just the blocked and forgotten checks to
    // pass.
    if (kind == LetInKind::Paired) still = it != m.end();
    if (kind == LetInKind::Requested) still = net.outgoing_asks.with([&](const IdSet& s) { return s.count(id) != 0; });
    if (!still || is_blocked(*opts.blocked, id) || forgotten_since(net, id, let_in_ms)) return false;
    const bool fresh = it == m.end();
    // A new pairing starts without old forgetting records or an account removal against it. This
    // follows the welcome check, which needs those records.
    if (fresh) {
      clear_forgetting(net, id);
      net.account_let_go.with([&](IdSet& s) { s.erase(id); });
    }
    Paired entry;
    entry.name = name;
    // A handshake without a relay does not wipe the one already known.
    entry.relay = relay ? relay : (fresh ? std::nullopt : it->second.relay);
    if (fresh) {
      entry.since = net.clock->system_ms();
    } else {
      // The entry is replaced as a whole below, so what the handshake does not carry has to be
      // copied over.
      entry.since = it->second.since;
      entry.via_account = it->second.via_account;
      entry.introduced = it->second.introduced;
    }
    // An unchanged entry is neither rewritten nor announced, so a plain reconnection posts no
    // Paired event.
    if (fresh || !(it->second == entry)) {
      m.insert_or_assign(id, entry);
      posted = entry;
      if (fresh) let_in.push_back({id, entry.name, entry.relay, entry.since});
    }
    // The sender's own entry is in the map by now, so the merge runs with its voucher already
    // paired.
    ask = roster_merge_vouched(net, m, *opts.blocked, id, name, roster, let_in);
    // The ask is fulfilled. It goes only after the check for LetInKind::Requested has used it.
    net.outgoing_asks.with([&](IdSet& s) { s.erase(id); });
    if (!let_in.empty()) notify_roster_change(net);
    return true;
  });
  if (!welcome) {
    log::info(kTarget, "{} was let in ({}) and is no longer welcome; not trusting it", identity::short_id(id),
              let_in_kind_name(kind));
    return std::nullopt;
  }
  if (posted) post(net, event::Paired{id, *posted});
  ask_about_vouched(net, opts, id, name, ask);
  return let_in;
}

// Marks a name that could be mistaken for this computer's or a paired one's. If "Den" matches a
// paired name, the result is "Den (not the Den already paired)". This computer's name is checked
// first and wins when both match; a name that matches neither comes back untrimmed.
std::string describe_asking_computer(const Locked<DeviceInfo>& own, const Locked<PairedMap>& paired,
                                     std::string_view name) {
  const std::string trimmed(text::trim_white_space(name));
  if (own.read([&](const DeviceInfo& d) { return device::same_skeleton(d.name, trimmed); }))
    return trimmed + " (not this computer)";
  const bool like_paired = paired.read([&](const PairedMap& m) {
    return std::any_of(m.begin(), m.end(), [&](const auto& kv) { return device::same_skeleton(kv.second.name, trimmed); });
  });
  if (like_paired) return trimmed + " (not the " + trimmed + " already paired)";
  return std::string(name);
}

// The number ties a wait to its own question. If wait 7 was taken over by wait 8, withdrawing 7
// finds 8 in the table and leaves it open. An answered question is already gone, so no AskEnded is
// posted for it.
void withdraw_question(NetState& net, const std::string& id, std::uint64_t number) {
  const bool removed = net.let_in_questions.with([&](auto& table) {
    auto it = table.find(id);
    if (it == table.end() || it->second.number != number) return false;
    table.erase(it);  // closes the answer channel
    return true;
  });
  if (!removed) return;
  log::info(kTarget, "the question about {} is withdrawn", identity::short_id(id));
  post(net, event::AskEnded{id});
}

kit::OneshotReceiver<quic::ConnectionError> closed_signal(const quic::Connection& conn) {
  auto [tx, rx] = kit::Oneshot<quic::ConnectionError>::make();
  // The lambda captures nothing and takes the connection and sender as parameters. Those are
  // stored in the coroutine frame, while captures would die with the temporary lambda before the
  // close arrives.
  asio::co_spawn(
      conn.executor(),
      [](quic::Connection c, kit::OneshotSender<quic::ConnectionError> tx) -> asio::awaitable<void> {
        (void)tx.send(co_await c.closed());
      }(conn, std::move(tx)),
      asio::detached);
  return std::move(rx);
}

asio::awaitable<AdmissionOutcome> pairing_admission(NetState& net, const EndpointOptions& opts,
                                                    const DeviceInfo& asking, quic::Connection conn, bool beyond,
                                                    bool mutual) {
  const std::string id = conn.remote_id();
  // Named rather than bound: clang 14 cannot capture a structured binding.
  auto answer_ends = kit::Oneshot<bool>::make();
  auto& answer_tx = answer_ends.first;
  auto& answer_rx = answer_ends.second;
  std::uint64_t number = 0;
  Instant deadline{};
  bool fresh = false;
  std::optional<std::string> refusal;
  // The limits, the takeover and the insertion run under one lock, so two computers arriving
  // together cannot both find the table free.
  net.let_in_questions.with([&](auto& table) {
    if (!mutual) {
      // A question from the same id does not refuse it, since that is a reconnection, nor does one
      // with the other value of beyond.
      for (const auto& [other, q] : table)
        if (other != id && q.beyond == beyond) {
          refusal = "another computer is waiting for an answer here";
          return;
        }
    }
    // Gives this wait a number no earlier wait had, by which it later tells whether the question
    // is still its own.
    number = ++net.question_counter;
    if (auto it = table.find(id); it != table.end()) {
      // A newer connection takes the open question over; the older wait ends unanswered.
      it->second.answer = std::move(answer_tx);
      it->second.number = number;
      it->second.beyond = beyond;
      // The first deadline stands: a computer that reconnects 40 s into the 60 s wait has 20 s
      // left. With fresh still false, the person is not asked a second time.
      deadline = it->second.deadline;
      return;
    }
    const auto now = net.clock->now();
    if (!mutual) {
      // A sliding window for each value of beyond. With requests at 0, 10, 20, 30 and 40 s, one at
      // 100 s is refused, and one at 600 s passes because the first has just aged out. Refused
      // requests are not recorded, so retrying does not prolong the refusal.
      const bool too_many = net.recent_let_in_requests.with([&](auto& rates) {
        auto& q = rates[beyond ? 1 : 0];
        while (!q.empty() && now - q.front() >= kRequestWindow) q.pop_front();
        if (q.size() >= kRequestsPerWindow) return true;
        q.push_back(now);
        return false;
      });
      if (too_many) {
        log::warn(kTarget, "not asking about {}: too many requests lately", identity::short_id(id));
        refusal = "too many requests to be let in lately; try again later";
        return;
      }
    }
    deadline = now + kAnswerWait;
    table.emplace(id, LetInQuestion{std::move(answer_tx), number, beyond, deadline});
    fresh = true;
  });
  if (refusal) co_return AdmissionRefused{*refusal};
  if (fresh) {
    std::string os = asking.platform && !asking.platform->empty() ? *asking.platform : std::string(os_display_name(asking.os));
    post(net, event::AskArrived{id, Asker{describe_asking_computer(*opts.device, *opts.paired, asking.name), os, {}}});
  }
  // Dropped while waiting: the question is withdrawn.
  struct Withdraw {
    NetState& net;
    const std::string& id;
    std::uint64_t number;
    // Runs on each way out, including destruction of the suspended coroutine. After an answer or a
    // takeover the number no longer matches an entry, so it does nothing.
    ~Withdraw() { withdraw_question(net, id, number); }
  } withdraw{net, id, number};
  auto closed = closed_signal(conn);
  kit::Deadline lapse(*net.clock, deadline);
  auto got = co_await kit::select(answer_rx, lapse, closed);
  std::optional<bool> answer;
  // This can still be empty: a sender that goes away without sending also ends the wait, as
  // happens on a takeover.
  if (got.index() == 0) answer = std::get<0>(got);
  if (answer) co_return *answer ? LetInVerdict::Admitted : LetInVerdict::Declined;
  // Another number under the same id means a newer connection holds the question. Otherwise the
  // deadline passed, the connection closed or the question was removed unanswered.
  const bool taken_over = net.let_in_questions.with([&](auto& table) {
    auto it = table.find(id);
    return it != table.end() && it->second.number != number;
  });
  co_return taken_over ? LetInVerdict::Superseded : LetInVerdict::NobodyAnswered;
}

}  // namespace sk::net
