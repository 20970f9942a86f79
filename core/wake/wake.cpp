#include "core/wake/wake.h"

#include <cstring>

#include "core/base/log.h"
#include "core/wake/socket.h"

namespace sk::wake {

bool due_for_wake(WakeLimiter& limiter, const std::string& id, std::uint64_t now_ms) {
  if (auto it = limiter.last.find(id);
      it != limiter.last.end() && it->second <= now_ms && now_ms - it->second < kWakeSpacingMs)
    return false;
  // A time ahead of now means the clock went back: stale, never blocking.
  std::erase_if(limiter.last, [&](const auto& e) { return e.second > now_ms || now_ms - e.second >= kWakeSpacingMs; });
  limiter.last[id] = now_ms;
  return true;
}

std::variant<std::vector<Wake>, std::string> wake_if_due(WakeLimiter& limiter, const std::set<std::string>& trusted,
                                                         const std::string& asker, const std::string& target,
                                                         const std::optional<DeviceInfo>& device, bool connected,
                                                         std::uint64_t now_ms) {
  if (!trusted.contains(asker)) return std::string("the computer asking is not trusted here");
  if (!trusted.contains(target)) return std::string("that computer is not trusted here");
  if (connected) return std::string("it is connected, so it is awake");
  if (!device || device->id != target || device->wake.empty()) return std::string("it never said how it can be woken");
  if (!due_for_wake(limiter, target, now_ms)) return std::string("it was sent one a moment ago");
  return device->wake;
}

std::vector<Target> packet_targets(const std::optional<std::array<std::uint8_t, 4>>& broadcast) {
  constexpr std::array<std::uint8_t, 4> kAll{255, 255, 255, 255};
  std::vector<std::array<std::uint8_t, 4>> addrs;
  if (broadcast) {
    const auto& b = *broadcast;
    const std::uint32_t v = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    // The host part of a /8 to /30 network: 2 to 24 trailing one-bits.
    int ones = 0;
    while (ones < 32 && (v >> ones) & 1u) ++ones;
    const bool directed = b[0] >= 1 && b[0] <= 223 && b[0] != 127 && ones >= 2 && ones <= 24;
    if (b == kAll || directed) addrs.push_back(b);
  }
  if (addrs.empty() || addrs.front() != kAll) addrs.push_back(kAll);
  std::vector<Target> out;
  for (const auto& a : addrs) {
    out.push_back({a, 9});
    out.push_back({a, 7});
  }
  return out;
}

std::array<std::uint8_t, 102> magic_packet(const std::array<std::uint8_t, 6>& mac) {
  std::array<std::uint8_t, 102> p{};
  std::memset(p.data(), 0xFF, 6);
  for (std::size_t i = 0; i < 16; ++i) std::memcpy(p.data() + 6 + i * 6, mac.data(), 6);
  return p;
}

namespace {

bool usable_mac(const std::array<std::uint8_t, 6>& mac) {
  bool zero = true;
  for (auto b : mac) zero = zero && b == 0;
  return !zero && (mac[0] & 1u) == 0;
}

}  // namespace

Result<std::size_t> send_magic_packets(const std::vector<Wake>& wakes) {
  std::vector<const Wake*> kept;
  for (std::size_t i = 0; i < wakes.size() && i < kMaxWakeTargets; ++i)
    if (usable_mac(wakes[i].mac)) kept.push_back(&wakes[i]);
  BroadcastSocket socket;
  SK_CHECK(socket.open());
  std::size_t sent = 0;
  std::optional<Error> last;
  for (const Wake* w : kept) {
    const auto packet = magic_packet(w->mac);
    for (const Target& t : packet_targets(w->broadcast)) {
      if (auto st = socket.send(t, packet); st)
        ++sent;
      else
        last = st.error();
    }
  }
  if (last && sent == 0) return *last;
  return sent;
}

std::variant<std::size_t, std::string> wake_computer(std::mutex& mu, WakeLimiter& limiter,
                                                     const std::set<std::string>& trusted, const std::string& asker,
                                                     const std::string& target, const std::optional<DeviceInfo>& device,
                                                     bool connected, const std::string& target_name,
                                                     const std::string& asker_name, std::uint64_t now_ms,
                                                     const PacketSender& send) {
  std::variant<std::vector<Wake>, std::string> due;
  {
    std::lock_guard lock(mu);
    due = wake_if_due(limiter, trusted, asker, target, device, connected, now_ms);
  }
  if (auto* why = std::get_if<std::string>(&due)) {
    log::debug(kTarget, "not waking {} for {}: {}", target_name, asker_name, *why);
    return std::move(*why);
  }
  auto sent = send(std::get<std::vector<Wake>>(due));
  if (!sent) {
    std::string text = sent.error().to_string();
    log::warn(kTarget, "could not send {} a wake-up for {}: {}", target_name, asker_name, text);
    return text;
  }
  log::info(kTarget, "sent {} a wake-up for {} ({} packets)", target_name, asker_name, *sent);
  return *sent;
}

}  // namespace sk::wake
