#pragma once
// The discovery loop: announce this computer every 1.5 s (15 s while the slow
// flag is set) and hand every other computer heard into the discovery channel.

#include <optional>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/kit/channel.h"
#include "core/kit/watch.h"
#include "core/net/events.h"
#include "core/net/options.h"

namespace sk::discovery {

struct RunInputs {
  net::SharedDevice device;
  kit::Sender<net::Discovered> discovered;
  std::uint16_t port = 0;  // the peer endpoint's UDP port, announced
  // While true announcements go out every 15 s; absent: never slow.
  std::optional<kit::WatchReceiver<bool>> slow;
  Clock* clock = &system_clock();
  // Tests only: announce to these instead of the interfaces' broadcast addresses.
  std::vector<asio::ip::udp::endpoint> fixed_targets;
};

// Ends normally once the discovery channel is closed (seen at a sighting or at
// the next announcement); fails when the socket cannot be set up.
asio::awaitable<Status> run_discovery(RunInputs& in);

// Replaces targets when the interfaces now give another list (logged).
asio::awaitable<void> refresh_targets(std::vector<asio::ip::udp::endpoint>& targets);

}  // namespace sk::discovery

namespace sk::net {

// Runs discovery again 5 s after each failed run, until a run ends normally.
asio::awaitable<void> lan_discovery_task(discovery::RunInputs in);

}  // namespace sk::net
