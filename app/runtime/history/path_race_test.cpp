// Two runtimes whose connection begins on a relay and finds its direct way: each records the
// connection's path in its history from its own workers while the endpoint's thread changes
// those paths. The ThreadSanitizer run is where a read off the connection's thread shows.

#include <gtest/gtest.h>

#include <asio/use_future.hpp>

#include "app/runtime/loopback_testing.h"
#include "core/quic/memory.h"
#include "core/quic/relay_testing.h"
#include "core/quic/wrapped_testing.h"

namespace sk::runtime {
namespace {

using namespace std::chrono_literals;
using quic::testing::OpensLater;
using testing::LoopbackComputer;

// The path the history holds for the open session with `peer`.
std::optional<history::PathRecord> recorded_path(Runtime& rt, const std::string& peer) {
  auto shown = snapshot_view(rt).connection_history;
  if (!shown) return std::nullopt;
  for (auto it = shown->sessions.rbegin(); it != shown->sessions.rend(); ++it)
    if (it->peer == peer && !it->ended) return it->path;
  return std::nullopt;
}

bool relay_up(LoopbackComputer& c) {
  return asio::post(*c.io, asio::use_future([&] { return quic::testing::relay_connected(c.endpoint); })).get();
}

TEST(RuntimeHistoryPaths, ARelayedConnectionGoingDirectIsRecordedAsItGoes) {
  asio::io_context relay_io;
  auto relay_work = asio::make_work_guard(relay_io);
  auto relay = quic::testing::start_relay(relay_io);
  ASSERT_TRUE(relay);
  const std::string url = relay->url();
  std::thread relay_thread([&] { relay_io.run(); });
  struct StopRelay {
    asio::io_context& io;
    std::shared_ptr<relay::Server> server;
    std::thread& thread;
    ~StopRelay() {
      asio::post(io, asio::use_future([&] { server->stop(); })).wait();
      io.stop();
      thread.join();
    }
  } stop_relay{relay_io, relay, relay_thread};

  // Each endpoint on the relay, its direct way cut until the test opens it.
  auto memory = quic::MemoryNetwork::make();
  std::shared_ptr<OpensLater> direct_a, direct_b;
  auto setup = [&](std::shared_ptr<OpensLater>& kept, const char* ip) {
    testing::LoopbackSetup s;
    s.tune = [url](quic::EndpointConfig& c) { c.relays.urls = {url}; };
    s.direct = [&kept, memory, ip](const asio::any_io_executor& ex) {
      kept = std::make_shared<OpensLater>(memory->attach(ex, quic::Addr(asio::ip::make_address(ip), 4000)));
      return kept;
    };
    return s;
  };
  testing::LoopbackPair pair(setup(direct_a, "127.0.0.2"), setup(direct_b, "127.0.0.3"));
  auto& a = *pair.a;
  auto& b = *pair.b;
  // Each side's record of the other's session.
  auto paths = [&] { return std::make_pair(recorded_path(*a.rt, b.id()), recorded_path(*b.rt, a.id())); };
  a.rt->shared_paired->write([&](net::PairedMap& m) { m[b.id()].relay = url; });
  b.rt->shared_paired->write([&](net::PairedMap& m) { m[a.id()].relay = url; });
  ASSERT_TRUE(testing::eventually([&] { return relay_up(a) && relay_up(b); }, 20s));

  // Only the smaller id dials, and with no address heard it goes through the relay.
  LoopbackComputer& from = a.id() < b.id() ? a : b;
  auto both = [&] { return a.connected_to(b.id()) && b.connected_to(a.id()); };
  for (auto end = std::chrono::steady_clock::now() + 30s; !both() && std::chrono::steady_clock::now() < end;) {
    asio::post(from.endpoint.executor(), [&] { net::dial_pass(from.endpoint, from.opts, from.rt->net); });
    testing::eventually(both, 5s);
  }
  ASSERT_TRUE(both());
  // Shown connected first, the history's session opens after.
  ASSERT_TRUE(testing::eventually([&] { return paths().first && paths().second; }));
  for (const auto& path : {*paths().first, *paths().second}) {
    EXPECT_EQ(path.first, history::Route::relay);
    EXPECT_EQ(path.relay, "127.0.0.1");
  }

  direct_a->open();
  direct_b->open();
  auto direct = [](const std::optional<history::PathRecord>& p) { return p && p->last == history::Route::direct; };
  // A hang guard, not a speed limit.
  EXPECT_TRUE(testing::eventually([&] { return direct(paths().first) && direct(paths().second); }, 60s));
  for (const auto& path : {paths().first, paths().second}) {
    ASSERT_TRUE(path);
    EXPECT_EQ(path->first, history::Route::relay);
    EXPECT_GE(path->changes, 1u);
  }
}

}  // namespace
}  // namespace sk::runtime
