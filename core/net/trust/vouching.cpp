// Vouching: the computers a trusted voucher's roster names are let in, put to the person, or
// left out.

#include <algorithm>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/config/identity.h"
#include "core/net/ids.h"
#include "core/net/trust/letting_in.h"
#include "core/net/trust/trust.h"

namespace sk::net {

namespace {
// Sorts the computers named in a trusted voucher's roster and raises questions about those that
// need the person's word. roster_merge_vouched runs under the paired map's write lock: it leaves a
// computer out, lets it in at once when the voucher is known through the account, or returns it.
// ask_about_vouched then stores the returned ones as questions and posts an event for each stored
// one. It passes the locked paired map on for comparing names, so call it only after the write
// lock has been released.
constexpr std::string_view kTarget = "skerrivale_core::net";
constexpr std::size_t kLetInPerRoster = 64;
constexpr std::size_t kPairedCap = 256;
constexpr std::size_t kQuestionsPerVoucher = 16;
constexpr std::size_t kQuestionsInAll = 64;

bool is_self(const NetState& net, const std::string& id) { return id == net.own_id || id == net.legacy_id; }

// A name of nothing but white space would show as blank, so the short id stands in; any other name
// is returned untrimmed.
std::string shown_or_short(const std::string& name, const std::string& id) {
  return text::trim_white_space(name).empty() ? std::string(identity::short_id(id)) : name;
}

// An undone forgetting of the group no longer turns the computer away here, but a voucher
// through the account should not bring it back without the person.
bool undone_since(const NetState& net, const std::string& id, std::uint64_t since) {
  // Needs both an undone note and a forgetting no older than `since`. Forgotten at 500 and undone:
  // a `since` of 400 or 500 gives true, 600 gives false because the pairing is newer.
  return net.trust.with([&](const ForgettingTables& t) {
    auto note = t.forgotten_notes.find(id);
    if (note == t.forgotten_notes.end() || !note->second.undone) return false;
    auto at = t.forgotten.find(id);
    return at != t.forgotten.end() && at->second >= since;
  });
}
}  // namespace

std::vector<protocol::RosterEntry> roster_merge_vouched(NetState& net, PairedMap& paired, const Locked<TextSet>& blocked,
                                                        const std::string& voucher, const std::string&,
                                                        const std::vector<protocol::RosterEntry>& list,
                                                        std::vector<protocol::RosterEntry>& let_in) {
  const std::uint64_t now = net.clock->system_ms();
  bool through_account = is_on_account(net, voucher);
  if (!through_account) {
    auto it = paired.find(voucher);
    through_account = it != paired.end() && it->second.via_account;
  }
  std::vector<protocol::RosterEntry> ask;
  std::size_t brought = 0;
  blocked.read([&](const TextSet& blocked_ids) {
    for (const auto& given : list) {
      auto id = canonical_computer_id(given.id);
      // Since let-in computers join `paired` during the loop, this also skips a later duplicate of
      // one.
      if (!id || *id == voucher || is_self(net, *id) || paired.count(*id)) continue;
      // Only computers let in count towards the 64; those to be asked about do not. A paired map
      // already at 256 ends the merge before any question is returned.
      if (brought >= kLetInPerRoster || paired.size() >= kPairedCap) {
        log::warn(kTarget, "{} vouches for more computers than one roster may bring in; leaving the rest",
                  identity::short_id(voucher));
        break;
      }
      const auto sv = identity::short_id(voucher), si = identity::short_id(*id);
      if (blocked_ids.count(*id)) {
        log::info(kTarget, "{} vouches for {}, which is blocked here", sv, si);
        continue;
      }
      if (net.account_let_go.with([&](const IdSet& s) { return s.count(*id) != 0; })) {
        log::info(kTarget, "{} vouches for {}, which the account has let go; leaving it out", sv, si);
        continue;
      }
      protocol::RosterEntry entry = given;
      entry.id = *id;
      // A voucher's clock may run ahead. With now at 1000, a claimed 5000 becomes 1000, so a
      // forgetting at 2000 still counts as later than the pairing.
      entry.since = std::min(entry.since, now);
      if (forgotten_since(net, *id, entry.since)) {
        log::info(kTarget, "{} vouches for {}, which was forgotten since; leaving it out", sv, si);
        continue;
      }
      if (through_account && !undone_since(net, *id, entry.since)) {
        clear_forgetting(net, *id);
        Paired p;
        p.name = entry.name;
        p.relay = entry.relay;
        p.since = entry.since;
        // Marks the pairing as resting on another computer's word; may_spread_forgetting does not
        // accept removals from such a computer.
        p.introduced = true;
        paired.insert_or_assign(*id, p);
        post(net, event::Paired{*id, p});
        let_in.push_back(std::move(entry));
        ++brought;
        continue;
      }
      // Reached only by computers that would need a question: one already turned down is not asked
      // about again.
      if (is_turned_down(net, *id)) continue;
      ask.push_back(std::move(entry));
    }
    return 0;
  });
  return ask;
}

void ask_about_vouched(NetState& net, const EndpointOptions& opts, const std::string& voucher,
                       const std::string& voucher_name, const std::vector<protocol::RosterEntry>& entries) {
  if (entries.empty()) return;
  const std::string by = shown_or_short(voucher_name, voucher);
  for (const auto& entry : entries) {
    const auto now = net.clock->now();
    const bool raised = net.vouch_questions.with([&](auto& table) {
      // `now` was read before the lock, so another thread may have raised a question later than
      // it; such a question is kept.
      std::erase_if(table, [&](const auto& kv) { return now > kv.second.raised && now - kv.second.raised >= kVouchQuestionLife; });
      const auto mine = std::count_if(table.begin(), table.end(), [&](const auto& kv) { return kv.second.voucher == voucher; });
      // An id already in the table is renewed even when the limits are reached, because the table
      // does not grow. Expired questions were removed first and take no room.
      if (!table.count(entry.id) &&
          (static_cast<std::size_t>(mine) >= kQuestionsPerVoucher || table.size() >= kQuestionsInAll))
        return false;
      table.insert_or_assign(entry.id, VouchQuestion{now, voucher, entry.name, false, entry.relay, entry.since});
      return true;
    });
    const auto sv = identity::short_id(voucher), si = identity::short_id(entry.id);
    if (!raised) {
      log::warn(kTarget, "{} vouches for more computers than are asked about at once; leaving out {}", sv, si);
      continue;
    }
    log::info(kTarget, "{} vouches for {}; asking before letting it in", sv, si);
    const std::string name = shown_or_short(describe_asking_computer(*opts.device, *opts.paired, entry.name), entry.id);
    post(net, event::AskArrived{entry.id, Asker{name, "", by}});
  }
}

}  // namespace sk::net
