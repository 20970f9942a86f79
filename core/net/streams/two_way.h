#pragma once
// The two-way streams a connected computer opens: tunnels go to the tunnel
// service, link tests are answered here, anything else is left unread.

#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "core/base/clock.h"
#include "core/net/options.h"
#include "core/net/state.h"
#include "core/quic/connection.h"

namespace sk::net {

inline constexpr std::uint32_t kTwoWayPreambleLimit = 4096;
inline constexpr std::uint32_t kProbeFrameLimit = 1024;

// The test length (at most 10 s) and byte cap (8 MiB unless the link is direct) of a request.
std::pair<Duration, std::uint64_t> probe_limits(std::uint64_t ms, std::uint64_t max_bytes, bool direct);

// Serves one two-way stream from its first frame to its end.
asio::awaitable<void> answer_probe_streams(quic::RecvStream rx, quic::SendStream tx, quic::Connection conn,
                                           std::string peer, TunnelContext ctx, SharedNet net);

}  // namespace sk::net
