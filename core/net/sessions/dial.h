#pragma once
// Dialling: the upkeep pass that decides whom to dial, and the dial task with its back-off.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/net/options.h"
#include "core/net/state.h"
#include "core/quic/endpoint.h"

namespace sk::net {

inline constexpr auto kDialDeadline = std::chrono::seconds(20);
inline constexpr auto kFirstBackoff = std::chrono::seconds(3);
inline constexpr auto kBackoffCeiling = std::chrono::seconds(300);
// Relays and LAN discovery are never switched off here.
inline constexpr bool kRelaysOff = false;

// Where a computer may be reached: the IP addresses it was heard at, the relay it is paired
// through and a cable. The path layer dials them all at once and moves to a direct path when
// one answers.
struct DialTarget {
  quic::PublicKey key{};
  std::vector<quic::Addr> addrs;
  std::optional<std::string> relay_url;
  std::optional<CableAddress> cable;
};

// Takes the id out of the dialling set when the dial task ends.
class DiallingGuard {
 public:
  DiallingGuard(SharedNet net, std::string id) : net_(std::move(net)), id_(std::move(id)) {}
  DiallingGuard(DiallingGuard&&) noexcept = default;
  DiallingGuard& operator=(DiallingGuard&&) = delete;
  ~DiallingGuard();

 private:
  SharedNet net_;
  std::string id_;
};

// One dial attempt: connect, run the session as the dialling side, judge how it ended.
asio::awaitable<void> dial_peer(std::string id, DialTarget target, quic::Endpoint endpoint, SharedNet net,
                                EndpointOptions opts, DiallingGuard guard);

// Records a failed attempt: 3 s, doubling up to 300 s, counted from now.
void note_failed_dial(NetState& net, const std::string& id);

// One upkeep pass: dials every trusted or asked computer that should be dialled now, redials a
// relayed session directly when the computer is heard at a direct address, and ends a session
// that does not run over a cable that is up. Never waits.
void dial_pass(quic::Endpoint& endpoint, const EndpointOptions& opts, const SharedNet& net);

}  // namespace sk::net
