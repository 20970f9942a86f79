// Where computers were heard, which ones speak another generation, and paired names.

#include <algorithm>

#include "core/base/text.h"
#include "core/net/sessions/transport.h"
#include "core/net/trust/trust.h"

namespace sk::net {

namespace {
// Remembers for ten seconds at which addresses a computer was heard, and separately which
// computers speak another protocol generation. note_sighting feeds both: it prunes and bounds the
// sightings table, notes or clears a mismatch, and lifts the dial backoff of a paired computer
// when something about it is new. seen_recently and recent_addresses read the table without
// pruning, so they check ages themselves. Events go out after the tables are unlocked. The last
// function tells whether a relayed stream is still within its step-down period.
constexpr auto kFresh = std::chrono::seconds(10);
constexpr std::size_t kAddressesPerComputer = 4;
// Bounds the computers that are not paired, in the sightings and the mismatch table alike; paired
// ones are neither counted nor refused.
constexpr std::size_t kUnpairedCap = 32;
constexpr std::uint32_t kNewAddressesPer10s = 5;

// An instant after now counts as 0 s old.
Duration age(Instant now, Instant at) { return at > now ? Duration::zero() : now - at; }

// A computer may be known by its current or its legacy id, and both mean this one.
bool is_self(const NetState& net, const std::string& id) { return id == net.own_id || id == net.legacy_id; }
}  // namespace

// Returns false when the sighting is refused by a limit and true when it is accepted, whether or
// not a dial backoff was lifted.
bool note_sighting(NetState& net, const Locked<PairedMap>& paired, const Discovered& s) {
  const auto now = net.clock->now();
  const bool is_pair = is_paired(paired, s.id);
  bool new_computer = false, new_address = false;
  const bool kept = net.sightings.with([&](auto& table) {
    // Prunes the whole table, not just this id, so the unpaired count below covers only computers
    // heard within the last ten seconds.
    for (auto it = table.begin(); it != table.end();) {
      std::erase_if(it->second, [&](const Sighting& x) { return age(now, x.at) >= kFresh; });
      it = it->second.empty() ? table.erase(it) : std::next(it);
    }
    auto it = table.find(s.id);
    if (it != table.end()) {
      auto& addrs = it->second;
      new_address = std::none_of(addrs.begin(), addrs.end(), [&](const Sighting& x) { return x.addr == s.addr; });
      if (new_address) {
        // Limits new addresses of a computer already in the table; hearing a known address again
        // costs nothing. The count starts at 0 with the first new address, so five pass and the
        // sixth in the window makes 6 > 5 and is refused. The window is fixed and starts over once
        // it is ten seconds old.
        const bool over = net.new_address_counts.with([&](auto& counts) {
          std::erase_if(counts, [&](const auto& kv) { return age(now, kv.second.window_start) >= kFresh; });
          auto [c, _] = counts.try_emplace(s.id, AddressCount{0, now});
          return ++c->second.count > kNewAddressesPer10s;
        });
        if (over) return false;
      }
    } else {
      if (!is_pair) {
        const auto unpaired = paired.read([&](const PairedMap& m) {
          return std::count_if(table.begin(), table.end(), [&](const auto& kv) { return !m.count(kv.first); });
        });
        if (static_cast<std::size_t>(unpaired) >= kUnpairedCap) return false;
      }
      new_computer = true;
      it = table.emplace(s.id, std::vector<Sighting>{}).first;
    }
    auto& addrs = it->second;
    auto at = std::find_if(addrs.begin(), addrs.end(), [&](const Sighting& x) { return x.addr == s.addr; });
    if (at != addrs.end())
      at->at = now;
    else
      addrs.push_back({s.addr, now});
    // The new address is already in the list, so a fifth one triggers this. If the oldest was
    // heard 6 s ago it gives way. If even the oldest is younger than 4.5 s, the newcomer goes
    // instead, so addresses in steady use are not pushed out by a burst.
    while (addrs.size() > kAddressesPerComputer) {
      auto oldest = std::min_element(addrs.begin(), addrs.end(),
                                     [](const Sighting& a, const Sighting& b) { return a.at < b.at; });
      if (age(now, oldest->at) < std::chrono::milliseconds(4500)) {
        std::erase_if(addrs, [&](const Sighting& x) { return x.addr == s.addr; });
        break;
      }
      addrs.erase(oldest);
    }
    return true;
  });
  if (!kept) return false;
  const bool fresh = new_computer || new_address;
  if (s.protocol == spoken_generation()) {
    // Hearing the spoken generation ends an earlier mismatch, also for a computer that is not
    // paired.
    const bool cleared = clear_mismatch(net, s.id);
    if (!is_pair || !(fresh || cleared)) return true;
  } else {
    if (!is_pair) return true;
    std::optional<std::string> version;
    // An empty version counts as unknown, so it cannot contradict or replace a known one.
    if (s.app_version && !s.app_version->empty()) version = s.app_version;
    note_mismatch(net, paired, s.id, version, s.protocol);
    if (!fresh) return true;
  }
  if (is_connected(net, s.id)) return true;
  // A new address, a return after silence or an ended mismatch is reason to dial again without
  // sitting out the backoff earned by earlier failures.
  net.dial_backoff.with([&](auto& m) { m.erase(s.id); });
  return true;
}

bool seen_recently(NetState& net, const std::string& id, const quic::Addr& addr) {
  const auto now = net.clock->now();
  return net.sightings.with([&](const auto& table) {
    auto it = table.find(id);
    if (it == table.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const Sighting& x) { return x.addr == addr && age(now, x.at) < kFresh; });
  });
}

// Newest first, judged by the caller's now. The list is copied out so that sorting does not hold
// the lock.
std::vector<quic::Addr> recent_addresses(NetState& net, const std::string& id, Instant now) {
  auto list = net.sightings.with([&](const auto& table) {
    std::vector<Sighting> out;
    if (auto it = table.find(id); it != table.end())
      for (const auto& x : it->second)
        if (age(now, x.at) < kFresh) out.push_back(x);
    return out;
  });
  std::sort(list.begin(), list.end(), [](const Sighting& a, const Sighting& b) {
    if (a.at != b.at) return a.at > b.at;
    // The socket address's own order: IPv4 first, then the address (an IPv6 one with its
    // scope) and the port. A sighting never carries flow information to order by.
    return a.addr < b.addr;
  });
  std::vector<quic::Addr> addrs;
  for (const auto& x : list) addrs.push_back(x.addr);
  return addrs;
}

// The paired lock is held around the mismatches lock, so who counts as paired cannot change while
// an entry is chosen for eviction. Repeating a known mismatch renews its time but posts nothing.
void note_mismatch(NetState& net, const Locked<PairedMap>& paired, const std::string& id,
                   std::optional<std::string> version, std::optional<std::uint16_t> protocol) {
  if (is_self(net, id)) return;
  const auto now = net.clock->now();
  const bool changed = paired.read([&](const PairedMap& m) {
    return net.mismatches.with([&](auto& table) {
      auto it = table.find(id);
      // Only a newcomer that is not paired can push another out. At 32 unpaired entries the one
      // recorded longest ago goes, and paired ones are passed over.
      if (!m.count(id) && it == table.end()) {
        auto oldest = table.end();
        std::size_t unpaired = 0;
        for (auto e = table.begin(); e != table.end(); ++e) {
          if (m.count(e->first)) continue;
          ++unpaired;
          if (oldest == table.end() || e->second.recorded < oldest->second.recorded) oldest = e;
        }
        if (unpaired >= kUnpairedCap) table.erase(oldest);
        it = table.end();
      }
      // What this notice leaves unknown keeps its earlier value, as long as what it does tell
      // agrees with the earlier notice: another version or generation is another build, and
      // nothing heard of the old one stands beside it.
      Mismatch merged{std::move(version), protocol};
      // Two values disagree only when both are known. If protocol 3 with version A is on record, a
      // notice of protocol 3 alone keeps version A, while a notice of protocol 4 alone drops it.
      const auto disagree = [](const auto& a, const auto& b) { return a && b && *a != *b; };
      if (it != table.end() && !disagree(merged.app_version, it->second.mismatch.app_version) &&
          !disagree(merged.protocol, it->second.mismatch.protocol)) {
        if (!merged.app_version) merged.app_version = it->second.mismatch.app_version;
        if (!merged.protocol) merged.protocol = it->second.mismatch.protocol;
      }
      // Has to be worked out before the next line, which overwrites the old entry and moves merged
      // away.
      const bool differs = it == table.end() || !(it->second.mismatch == merged);
      table[id] = MismatchEntry{std::move(merged), now};
      return differs;
    });
  });
  if (changed) post(net, event::VersionMismatch{id});
}

// Posts the same event as a new mismatch, so whoever receives it must look up the table to learn
// which it was.
bool clear_mismatch(NetState& net, const std::string& id) {
  if (!net.mismatches.with([&](auto& table) { return table.erase(id) != 0; })) return false;
  post(net, event::VersionMismatch{id});
  return true;
}

// A blank name never replaces a known one. Any other is stored as given, without trimming, and an
// equal name posts no event.
void refresh_paired_name(NetState& net, Locked<PairedMap>& paired, const std::string& id, const std::string& name) {
  if (text::trim_white_space(name).empty()) return;
  auto copy = paired.write([&](PairedMap& m) -> std::optional<Paired> {
    auto it = m.find(id);
    if (it == m.end() || it->second.name == name) return std::nullopt;
    it->second.name = name;
    return it->second;
  });
  if (copy) post(net, event::Paired{id, *copy});
}

}  // namespace sk::net

namespace sk::video {
// Holds for relayed connections only, and ends at the stored instant itself. Without a stored
// instant there is no step-down.
bool relay_step_down_active(net::NetState& net, bool relayed) {
  const auto now = net.clock->now();
  return net.relay_step_down_until.with([&](const net::StepDown& s) { return relayed && s.until && now < *s.until; });
}
}  // namespace sk::video
