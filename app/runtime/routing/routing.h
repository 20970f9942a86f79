#pragma once
// This computer's traffic sent out through another computer: the local proxy a route pass
// starts and stops, the system proxy pointed at it and put back, and the port forwards a
// forwards pass keeps in line with the settings and the connected computers.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/config/config.h"
#include "core/kit/semaphore.h"
#include "core/net/events.h"
#include "core/proxy/server.h"
#include "platform/owner/proxy_check.h"
#include "platform/sysproxy/system_proxy.h"

namespace sk::runtime {
struct Runtime;
}

namespace sk::runtime::routing {

inline constexpr const char* kTarget = "skerrivale::runtime::routing";

// The local proxy a route pass started.
struct ActiveRoute {
  std::string via;
  proxy::LocalProxy proxy;
  std::uint16_t port = 0;
};

// One forward that runs, with the settings entry it serves.
struct RunningForward {
  Forward forward;
  proxy::LocalProxy proxy;
};

struct RoutingTables {
  // Where the system proxy setting lives; tests give a store of their own.
  system_proxy::SharedStore system_proxy() const {
    std::lock_guard lock(store_mu);
    return store;
  }
  void use_store(system_proxy::SharedStore s) {
    std::lock_guard lock(store_mu);
    store = std::move(s);
  }
  mutable std::mutex store_mu;
  system_proxy::SharedStore store = system_proxy::system_store();  // guarded by store_mu

  // Route passes run one at a time, in the order they asked.
  kit::AsyncMutex route_pass;
  std::mutex local_proxy_mu;
  std::optional<ActiveRoute> local_proxy;  // guarded by local_proxy_mu
  // Held by a forwards pass from its start to its end, across its waits.
  kit::AsyncMutex forward_table_mu;
  std::map<std::uint16_t, RunningForward> forward_table;  // guarded by forward_table_mu
  // Who checks the owner of a program's connection; tests replace it before the loop starts.
  proxy::SharedOwnerCheck owner_check = proxy::system_owner_check();
};

// ---- the route pass (routing.cpp)
// The window chose the computer to route through, or none; a pass follows when it changed.
void route_internet_via(Runtime& rt, std::optional<std::string> id);
// Starts one route pass on the runtime's executor and returns at once.
void spawn_outbound_route(Runtime& rt);
asio::awaitable<void> route_internet_task(std::shared_ptr<Runtime> rt);
asio::awaitable<void> apply_system_proxy(std::shared_ptr<Runtime> rt, std::uint16_t port, bool on);

// The system proxy's blocking steps.
enum class SwitchResult : std::uint8_t { Set, NotSet, Failed, Unsupported };
struct Switched {
  SwitchResult result = SwitchResult::NotSet;
  std::string error;
};
Switched switch_system_proxy(system_proxy::Store& store, std::uint16_t port, bool on);

// The network event: a computer started or stopped sending its traffic through this one.
void on_routing_through(Runtime& rt, const net::event::RoutingThrough& e);

// ---- the forwards pass (forwards.cpp)
void spawn_forwards_pass(Runtime& rt);
asio::awaitable<void> routing_forwards_task(std::shared_ptr<Runtime> rt);

// ---- the end of a run
// Drops the local proxy and, when no pass holds it, every forward.
void drop_routes(Runtime& rt);
// Waits for the passes under way, then stops the local proxy and every forward; for an owner
// that is about to end the executor they run on.
asio::awaitable<void> end_routes(std::shared_ptr<Runtime> rt);

}  // namespace sk::runtime::routing

namespace sk::runtime {
// Copies the local proxy's figures, the computers routed through this one and the tunnels
// open per port into the status; marks the view only when one of them changed.
void refresh_routing_status(Runtime& rt);
// Puts the system proxy back for each of the ports it still points at; blocking.
void put_back_system_proxy_from_ports(system_proxy::Store& store, const std::vector<std::uint16_t>& ports);
asio::awaitable<void> run_put_back_from_ports(Runtime& rt, std::optional<std::uint16_t> a,
                                              std::optional<std::uint16_t> b);
}  // namespace sk::runtime
