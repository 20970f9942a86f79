#pragma once
// The trust tables of the net state: forgetting, the ask and not-paired sets, rosters, letting in,
// sightings and protocol mismatches.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/net/options.h"
#include "core/net/state.h"
#include "core/protocol/records.h"

namespace sk::net {

// Loading and copying the forgetting tables.
void load_forgotten(NetState& net, const IdTimeMap& times);
void load_forgotten_here(NetState& net, const IdTimeMap& times);
void load_forgotten_notes(NetState& net, const std::map<std::string, ForgettingNote>& notes);
IdTimeMap copy_forgotten(const NetState& net);
IdTimeMap copy_forgotten_here(const NetState& net);
std::map<std::string, ForgettingNote> copy_forgotten_notes(const NetState& net);
// Oldest first; equal times in id order.
std::vector<std::pair<std::string, std::uint64_t>> copy_forgotten_entries(const NetState& net);
std::vector<std::string> copy_outgoing_asks(const NetState& net);
std::vector<std::string> copy_not_paired_set(const NetState& net);
// Drops every note whose id is in neither forgetting map. Call with the trust lock held.
void prune_forgetting_notes(ForgettingTables& t);

// The ask set and the not-paired set.
void start_ask(NetState& net, const std::string& id);
void cancel_ask(NetState& net, const std::string& id);
void declined_answer(NetState& net, const std::string& id, std::string_view reason);
void note_not_paired(NetState& net, const Locked<PairedMap>& paired, const std::string& id, std::string_view reason);
void clear_not_paired(NetState& net, const std::string& id);
bool is_on_account(const NetState& net, const std::string& id);
void note_account_seen(NetState& net, const std::string& id, std::uint64_t seen);
void notify_roster_change(NetState& net);
void remove_and_notify(NetState& net, const std::string& id);
void unblock(NetState& net, Locked<TextSet>& blocked, const std::string& id);

// Forgetting, as far as the sessions need it.
enum class ForgetReach : std::uint8_t { Here = 0, Everywhere = 1, EverywhereUnpaired = 2 };
bool forgotten_since(const NetState& net, const std::string& id, std::uint64_t t);
void clear_forgetting(NetState& net, const std::string& id);
bool remember_forgotten(NetState& net, const std::string& id, std::uint64_t at, ForgetReach reach,
                        const std::optional<std::string>& name, const std::optional<std::string>& by);
// A peer's report of computers forgotten in the group: the entries that were new here.
std::vector<protocol::Forgotten> roster_drop_forgotten(NetState& net, Locked<PairedMap>& paired,
                                                       const std::string& sender,
                                                       std::vector<protocol::Forgotten> entries);
// Computers the account took off for good; true when any was dropped.
bool roster_drop_removed(NetState& net, Locked<PairedMap>& paired, const std::vector<std::string>& ids);
// The person unpairs a computer, here only or across the group.
void forget_computer(NetState& net, Locked<PairedMap>& paired, const std::string& id, bool everywhere);
// The person takes a forgetting back; false when there was nothing to take back.
bool undo_forgetting(NetState& net, const Locked<PairedMap>& paired, const std::string& id);
// Reports that remove computers from the group count only from a computer that is trusted here,
// not blocked, and not merely introduced by another one; otherwise logged and false.
bool may_spread_forgetting(NetState& net, const EndpointOptions& opts, const std::string& sender);
// A peer's Unpaired that names a third computer.
void take_third_party_unpaired(NetState& net, const EndpointOptions& opts, const std::string& sender,
                               const std::string& id);
// After a computer left the paired map: no ask to it, the runtime told, its session ended.
void let_go_of(NetState& net, const std::string& id);
void change_id(NetState& net, Locked<PairedMap>& paired, const std::string& old_id);
void withdraw_questions(NetState& net, const std::string& id);
void announce_question_gone(NetState& net, const std::string& id);
// Marks questions raised 60 s ago or more expired, once, and says so unless a session waits on one.
void expire_pending(NetState& net, Instant now);

// Rosters and vouching.
inline constexpr std::size_t kRosterBudget = 130'048;
std::vector<protocol::RosterEntry> roster_for_handshake(const Locked<PairedMap>& paired);
// A roster from the session's peer (`sender` is the id its connection key proves).
std::vector<protocol::RosterEntry> take_roster(NetState& net, const EndpointOptions& opts, const std::string& sender,
                                               const std::vector<protocol::RosterEntry>& list);
// The merge of a voucher's roster; called with the paired map's write lock held. Returns the
// entries to put to the person; `let_in` receives the computers let in.
std::vector<protocol::RosterEntry> roster_merge_vouched(NetState& net, PairedMap& paired, const Locked<TextSet>& blocked,
                                                        const std::string& voucher, const std::string& voucher_name,
                                                        const std::vector<protocol::RosterEntry>& list,
                                                        std::vector<protocol::RosterEntry>& let_in);
void ask_about_vouched(NetState& net, const EndpointOptions& opts, const std::string& voucher,
                       const std::string& voucher_name, const std::vector<protocol::RosterEntry>& entries);

// The account's computers: ids made canonical, invalid and blocked ones left out, order kept.
using AccountEntries = std::vector<std::pair<std::string, Paired>>;
AccountEntries usable_account_entries(const AccountEntries& entries, const TextSet& blocked);
// Applies the account's list; true when a pairing was added, rewritten or dropped.
bool trust_group_update(NetState& net, Locked<PairedMap>& paired, const Locked<TextSet>& blocked,
                        const AccountEntries& entries);

// Letting in.
void apply_let_in_answer(NetState& net, Locked<PairedMap>& paired, Locked<TextSet>& blocked, const std::string& id,
                         LetInAnswer answer);
// Nothing when the computer is no longer welcome; otherwise the computers let in.
std::optional<std::vector<protocol::RosterEntry>> settle_after_handshake(
    NetState& net, const EndpointOptions& opts, const std::string& id, const std::string& name,
    const std::optional<std::string>& relay, const std::vector<protocol::RosterEntry>& roster,
    std::uint64_t let_in_ms, LetInKind kind);

// Sightings, mismatches and names.
bool note_sighting(NetState& net, const Locked<PairedMap>& paired, const Discovered& sighting);
bool seen_recently(NetState& net, const std::string& id, const quic::Addr& addr);
std::vector<quic::Addr> recent_addresses(NetState& net, const std::string& id, Instant now);
// Parts the notice leaves absent keep what was noted before.
void note_mismatch(NetState& net, const Locked<PairedMap>& paired, const std::string& id,
                   std::optional<std::string> version, std::optional<std::uint16_t> protocol);
bool clear_mismatch(NetState& net, const std::string& id);
void refresh_paired_name(NetState& net, Locked<PairedMap>& paired, const std::string& id, const std::string& name);

}  // namespace sk::net

namespace sk::video {
bool relay_step_down_active(net::NetState& net, bool relayed);
}  // namespace sk::video
