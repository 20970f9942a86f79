// Routing through another computer and port forwards, between two runtimes over real QUIC on
// loopback: forwards to a local echo server, the local proxy with the system proxy over an
// in-memory store, and (in network namespaces of the test's own) a server that is not the
// lender's.

#include "app/runtime/routing/routing.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <asio/connect.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "app/runtime/features.h"
#include "app/runtime/loopback_testing.h"
#include "core/base/log.h"
#include "core/net/netns_testing.h"
#include "core/net/tunnels/tunnel.h"

namespace sk::runtime {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using testing::eventually;

// A free port on 127.0.0.1 and ::1 at the time of asking.
std::uint16_t free_port() {
  asio::io_context io;
  for (;;) {
    tcp::acceptor v4(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const auto port = v4.local_endpoint().port();
    asio::error_code ec;
    tcp::acceptor v6(io);
    v6.open(tcp::v6(), ec);
    v6.set_option(asio::ip::v6_only(true), ec);
    v6.bind(tcp::endpoint(asio::ip::address_v6::loopback(), port), ec);
    if (!ec) return port;
  }
}

// A blocking echo server on 127.0.0.1 for as long as it lives.
struct Echo {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::mutex mu;
  int serving = -1;       // guarded by mu
  bool stopping = false;  // guarded by mu
  std::thread thread;
  Echo() {
    thread = std::thread([this] {
      for (;;) {
        asio::error_code ec;
        tcp::socket s(io);
        acceptor.accept(s, ec);
        if (ec) return;
        {
          std::lock_guard lock(mu);
          if (stopping) return;
          serving = s.native_handle();
        }
        std::array<char, 4096> buf;
        for (;;) {
          auto n = s.read_some(asio::buffer(buf), ec);
          if (ec) break;
          asio::write(s, asio::buffer(buf.data(), n), ec);
          if (ec) break;
        }
        std::lock_guard lock(mu);
        serving = -1;
      }
    });
  }
  ~Echo() {
    // A connection the far side never closed must not hold the thread.
    {
      std::lock_guard lock(mu);
      stopping = true;
      if (serving >= 0) ::shutdown(serving, SHUT_RDWR);
    }
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    thread.join();
  }
  std::uint16_t port() { return acceptor.local_endpoint().port(); }
};

// Writes the text to 127.0.0.1:port and reads as many bytes back.
std::string echo_through(std::uint16_t port, const std::string& text) {
  asio::io_context io;
  tcp::socket s(io);
  asio::error_code ec;
  s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (ec) return "connect: " + ec.message();
  asio::write(s, asio::buffer(text), ec);
  std::string back(text.size(), 0);
  asio::read(s, asio::buffer(back), ec);
  if (ec) return "read: " + ec.message();
  return back;
}

std::optional<ui::ForwardState> forward_state(Runtime& rt, std::uint16_t port) {
  auto s = snapshot_view(rt);
  auto it = s.forwards.find(port);
  if (it == s.forwards.end()) return std::nullopt;
  return it->second;
}

template <typename T>
bool state_is(Runtime& rt, std::uint16_t port) {
  auto s = forward_state(rt, port);
  return s && std::holds_alternative<T>(*s);
}

void run_pass(Runtime& rt, bool route) {
  if (route)
    routing::spawn_outbound_route(rt);
  else
    routing::spawn_forwards_pass(rt);
}

TEST(Forwards, AForwardCarriesBytesThroughTheOtherComputerAndWaitsWhileItIsAway) {
  log::Capture logs("info");
  Echo echo;
  testing::LoopbackPair pair;
  Runtime& a = *pair.a->rt;
  const std::uint16_t local = free_port();
  // Both through the settings, as the window changes them: the lender's open port reaches its
  // tunnels, and the new list starts a pass here.
  save_and_apply_settings(*pair.b->rt, [&](Config& c) { c.open_ports = {echo.port()}; });
  save_and_apply_settings(a, [&](Config& c) {
    c.forwards = {Forward{local, pair.b->id(), "localhost", echo.port(), true},
                  Forward{local, pair.b->id(), "elsewhere", 1, true},
                  Forward{static_cast<std::uint16_t>(local + 1), pair.b->id(), "localhost", 2, false}};
  });
  ASSERT_TRUE(eventually([&] { return state_is<ui::forward_state::Waiting>(a, local); }));
  EXPECT_TRUE(state_is<ui::forward_state::Off>(a, local + 1));
  ASSERT_TRUE(pair.connect());
  ASSERT_TRUE(eventually([&] { return state_is<ui::forward_state::Listening>(a, local); }));
  EXPECT_EQ(echo_through(local, "through Bravo"), "through Bravo");
  run_pass(a, false);
  ASSERT_TRUE(eventually([&] {
    auto s = forward_state(a, local);
    auto* l = s ? std::get_if<ui::forward_state::Listening>(&*s) : nullptr;
    return l && l->stats.sent >= 13 && l->stats.received >= 13;
  }));
  EXPECT_TRUE(logs.contains(fmt::format("forwarding port {} to localhost:{} through Bravo", local, echo.port())));
  // Bravo goes: nothing listens until it is back.
  pair.b.reset();
  ASSERT_TRUE(eventually([&] { return state_is<ui::forward_state::Waiting>(a, local); }, 20s));
  EXPECT_TRUE(logs.contains(fmt::format("no longer forwarding port {} to localhost:{}", local, echo.port())));
  EXPECT_NE(echo_through(local, "x"), "x");
}

TEST(Forwards, APortThatStaysTakenIsReportedOnce) {
  log::Capture logs("warn");
  testing::LoopbackPair pair;
  ASSERT_TRUE(pair.connect());
  Runtime& a = *pair.a->rt;
  asio::io_context io;
  tcp::acceptor taken(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::uint16_t port = taken.local_endpoint().port();
  {
    std::lock_guard lock(a.config_mu);
    a.config.forwards = {Forward{port, pair.b->id(), "localhost", 80, true}};
  }
  for (int i = 0; i < 3; ++i) {
    run_pass(a, false);
    ASSERT_TRUE(eventually([&] { return state_is<ui::forward_state::Failed>(a, port); }));
  }
  std::this_thread::sleep_for(100ms);
  const auto text = logs.text();
  const std::string want = fmt::format("Port {} could not be listened on:", port);
  EXPECT_NE(text.find(want), std::string::npos) << text;
  EXPECT_EQ(text.find(want), text.rfind(want)) << "told once";
}

// A runtime whose system proxy lives in a store of the test's own.
struct RouteThroughPeer : ::testing::Test {
  RouteThroughPeer() {
    store = std::make_shared<system_proxy::MemoryStore>(system_proxy::ProxyValues{true, "corp:3128", "*.corp"});
  }
  void give_store(Runtime& rt) { rt.routing_tables->use_store(store); }
  void route(Runtime& rt, std::optional<std::string> via, std::uint16_t port) {
    {
      std::lock_guard lock(rt.config_mu);
      rt.config.internet_via = std::move(via);
      rt.config.proxy_port = port;
    }
    run_pass(rt, true);
  }
  std::shared_ptr<system_proxy::MemoryStore> store;
};

bool system_proxy_on(Runtime& rt) {
  auto r = snapshot_view(rt).routing;
  return r && std::holds_alternative<ui::proxy_state::On>(r->system_proxy);
}

TEST_F(RouteThroughPeer, RoutingStartsTheProxyPointsTheSystemAtItAndPutsItBack) {
  testing::LoopbackPair pair;
  Runtime& a = *pair.a->rt;
  give_store(a);
  ASSERT_TRUE(pair.connect());
  const std::uint16_t port = free_port();
  route(a, pair.b->id(), port);
  ASSERT_TRUE(eventually([&] { return system_proxy_on(a); }));
  EXPECT_TRUE(system_proxy::read_proxy_setting(*store, port));
  auto r = *snapshot_view(a).routing;
  EXPECT_EQ(r.via, pair.b->id());
  EXPECT_EQ(r.port, port);
  EXPECT_FALSE(r.error);
  // Off: routing goes first, then the system proxy is put back.
  route(a, std::nullopt, port);
  ASSERT_TRUE(eventually([&] { return !snapshot_view(a).routing && !system_proxy::read_proxy_setting(*store, port); }));
  EXPECT_EQ(store->values().server, "corp:3128");
  asio::io_context io;
  asio::error_code ec;
  tcp::acceptor again(io);
  again.open(tcp::v4());
  again.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  EXPECT_FALSE(ec) << "the proxy's port is free again";
}

TEST_F(RouteThroughPeer, AProxyThatCannotListenShowsWhyAndLeavesNoSystemProxyAtItsPort) {
  testing::LoopbackPair pair;
  Runtime& a = *pair.a->rt;
  give_store(a);
  const std::uint16_t port = free_port();
  asio::io_context io;
  tcp::acceptor v6(io);
  v6.open(tcp::v6());
  v6.set_option(asio::ip::v6_only(true));
  v6.bind(tcp::endpoint(asio::ip::address_v6::loopback(), port));
  v6.listen();
  // A system proxy still pointing at this port from an earlier run.
  ASSERT_TRUE(system_proxy::point_to_local_forward(*store, port).ok());
  route(a, pair.b->id(), port);
  ASSERT_TRUE(eventually([&] {
    auto r = snapshot_view(a).routing;
    return r && r->error;
  }));
  EXPECT_EQ(*snapshot_view(a).routing->error,
            fmt::format("The proxy could not listen on port {}: another program is listening on port {} at ::1, "
                        "which is where localhost leads",
                        port, port));
  ASSERT_TRUE(eventually([&] { return !system_proxy::read_proxy_setting(*store, port); }));
  EXPECT_EQ(store->values().server, "corp:3128");
}

// ---- through a server that is not the lender's: in namespaces of the test's own

constexpr const char* kServer = "10.77.2.2";

// Sends a request through the local proxy and returns what came back.
std::string through_proxy(std::uint16_t proxy_port, const std::string& hello, std::size_t hello_reply,
                          const std::string& request) {
  asio::io_context io;
  tcp::socket s(io);
  asio::error_code ec;
  s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), proxy_port), ec);
  if (ec) return "connect: " + ec.message();
  asio::write(s, asio::buffer(hello), ec);
  std::string head(hello_reply, 0);
  if (hello_reply) asio::read(s, asio::buffer(head), ec);
  if (ec) return "hello: " + ec.message();
  asio::write(s, asio::buffer(request), ec);
  std::string all;
  std::array<char, 4096> buf;
  for (;;) {
    auto n = s.read_some(asio::buffer(buf), ec);
    if (ec) break;
    all.append(buf.data(), n);
  }
  return all;
}

void routed_inner() {
  net::testing::EchoNamespace server("10.77.2.1", kServer, 80, net::testing::EchoNamespace::Mode::Http);
  ASSERT_TRUE(server.ready()) << server.why();
  auto store = std::make_shared<system_proxy::MemoryStore>();
  testing::LoopbackPair pair;
  Runtime& a = *pair.a->rt;
  a.routing_tables->use_store(store);
  save_and_apply_settings(*pair.b->rt, [](Config& c) { c.share_internet = true; });
  ASSERT_TRUE(pair.connect());
  const std::uint16_t port = free_port();
  {
    std::lock_guard lock(a.config_mu);
    a.config.internet_via = pair.b->id();
    a.config.proxy_port = port;
  }
  routing::spawn_outbound_route(a);
  ASSERT_TRUE(eventually([&] { return system_proxy_on(a); }));
  const std::string get = fmt::format("GET / HTTP/1.1\r\nHost: {}\r\n\r\n", kServer);
  // HTTP CONNECT.
  const std::string connect = fmt::format("CONNECT {}:80 HTTP/1.1\r\nHost: {}:80\r\n\r\n", kServer, kServer);
  auto via_connect = through_proxy(port, connect, 0, get);
  EXPECT_NE(via_connect.find("200"), std::string::npos) << via_connect;
  EXPECT_NE(via_connect.find("hello"), std::string::npos) << via_connect;
  // SOCKS5: no authentication, then CONNECT to the IPv4 address.
  std::string greet("\x05\x01\x00", 3);
  std::string req("\x05\x01\x00\x01", 4);
  req.push_back(10);
  req.push_back(77);
  req.push_back(2);
  req.push_back(2);
  req.push_back(0);
  req.push_back(80);
  auto via_socks = through_proxy(port, greet, 2, req + get);
  EXPECT_NE(via_socks.find("hello"), std::string::npos);
  // The lender counted the tunnels while they ran and posted its notice.
  ASSERT_TRUE(eventually([&] { return net::copy_routes(*pair.b->rt->net).empty(); }));
}

TEST(RoutedNamespace, ConnectAndSocksReachAServerBehindTheOtherComputer) {
  if (net::testing::inside_own_namespace()) {
    routed_inner();
    return;
  }
  auto outcome = net::testing::rerun_in_own_namespace("RoutedNamespace.*");
  if (outcome.skipped) GTEST_SKIP() << outcome.why;
  EXPECT_EQ(outcome.status, 0) << outcome.why;
}

}  // namespace
}  // namespace sk::runtime
