// Link tests started from the window: each runs on its computer's connection and
// publishes its record into the status as it goes.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "app/runtime/runtime.h"
#include "core/config/identity.h"
#include "core/probe/runner.h"

namespace sk::runtime {

LinkTestRunner link_tester_for(const RuntimePtr& rt) {
  std::weak_ptr<Runtime> weak = rt;
  return [weak](const std::string& id, std::function<void()> finished) {
    auto rt = weak.lock();
    if (!rt || !rt->net) {
      finished();
      return;
    }
    probe::LinkTestHost host;
    host.set_link_test_state = [weak](const std::string& id, const ui::LinkTest& t) {
      auto rt = weak.lock();
      if (!rt) return;
      {
        std::lock_guard lock(rt->view_mu);
        rt->status.link_tests[id] = t;
      }
      note_change(*rt);
    };
    host.peer_display_name = [weak](const std::string& id) {
      auto rt = weak.lock();
      return rt ? peer_display_name(*rt, id) : std::string(identity::short_id(id));
    };
    // A connection's operations run on its endpoint's executor.
    std::optional<kit::Executor> ex;
    if (auto conn = net::connection_of(*rt->net, id)) ex = conn->executor();
    if (!ex) {
      std::lock_guard lock(rt->handle_mu);
      ex = rt->executor;
    }
    if (!ex) {
      finished();
      return;
    }
    auto body = [](probe::LinkTestHost host, std::string id, net::SharedNet net, Clock* clock,
                   std::function<void()> finished) -> asio::awaitable<void> {
      co_await probe::link_test(std::move(host), std::move(id), std::move(net), *clock);
      finished();
    };
    asio::co_spawn(*ex, body(std::move(host), id, rt->net, rt->clock, std::move(finished)), asio::detached);
  };
}

}  // namespace sk::runtime
