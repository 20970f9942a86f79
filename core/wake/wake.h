#pragma once
// Wake-on-LAN: how often a sleeping computer may be sent a wake-up, whether a
// wake-up asked by another computer may go, and the magic packets themselves.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/error.h"
#include "core/device/device_info.h"

namespace sk::wake {

inline constexpr std::uint64_t kWakeSpacingMs = 5'000;
inline constexpr const char* kTarget = "skerrivale_core::wake";

struct WakeLimiter {
  std::map<std::string, std::uint64_t> last;  // computer id -> when a wake was last allowed
};

// True, remembering the time and pruning, unless a wake for the same computer was allowed
// less than 5 s earlier; entries 5 s old or more, or ahead of now, go at each success.
bool due_for_wake(WakeLimiter& limiter, const std::string& id, std::uint64_t now_ms);

// The wake list of the computer to wake, or the text saying why it is not woken.
// `trusted` holds the ids of the trusted computers.
std::variant<std::vector<Wake>, std::string> wake_if_due(WakeLimiter& limiter, const std::set<std::string>& trusted,
                                                         const std::string& asker, const std::string& target,
                                                         const std::optional<DeviceInfo>& device, bool connected,
                                                         std::uint64_t now_ms);

struct Target {
  std::array<std::uint8_t, 4> addr{};
  std::uint16_t port = 0;
  friend bool operator==(const Target&, const Target&) = default;
};
// The adapter's own broadcast address when it looks like one, then the limited
// broadcast; each on port 9, then port 7.
std::vector<Target> packet_targets(const std::optional<std::array<std::uint8_t, 4>>& broadcast);

// Six bytes of 0xFF and the address sixteen times.
std::array<std::uint8_t, 102> magic_packet(const std::array<std::uint8_t, 6>& mac);

// Sends the packets of the first eight records with a unicast address; the number
// of datagrams that went out, or the last error when none did.
Result<std::size_t> send_magic_packets(const std::vector<Wake>& wakes);

// What sends the packets; tests put a recorder here.
using PacketSender = std::function<Result<std::size_t>(const std::vector<Wake>&)>;

// A wake-up another computer asked for: checked, spaced through `limiter` (held
// under `mu` only for the checks) and sent. The number of packets, or the text.
std::variant<std::size_t, std::string> wake_computer(std::mutex& mu, WakeLimiter& limiter,
                                                     const std::set<std::string>& trusted, const std::string& asker,
                                                     const std::string& target, const std::optional<DeviceInfo>& device,
                                                     bool connected, const std::string& target_name,
                                                     const std::string& asker_name, std::uint64_t now_ms,
                                                     const PacketSender& send = send_magic_packets);

// One network adapter as the system lists it.
struct Adapter {
  std::optional<std::array<std::uint8_t, 6>> mac;
  bool ethernet = false;  // wired or Wi-Fi, by its hardware type
  bool loopback = false;
  bool physical = false;
  bool wireless = false;
  std::vector<std::pair<std::array<std::uint8_t, 4>, int>> ipv4;  // address, prefix length
};
// The adapters by which this computer can be woken: wired first, then by address,
// at most eight.
std::vector<Wake> choose_wake_info(const std::vector<Adapter>& adapters);
// The same for this computer's adapters now.
std::vector<Wake> local_wake_info();

}  // namespace sk::wake
