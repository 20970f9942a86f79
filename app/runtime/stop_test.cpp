// A runtime started as the program starts it (its own thread, its endpoint, a platform
// with its callbacks), stopped again and again while a computer is connected, a link
// test runs and a window is attached. Runs in a network namespace of its own.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <gtest/gtest.h>

#include "app/ipc/client.h"
#include "app/ipc/handle.h"
#include "app/ipc/server.h"
#include "app/runtime/build_view.h"
#include "app/runtime/loopback_testing.h"
#include "core/config/identity.h"
#include "core/discovery/testing.h"
#include "core/net/trust/trust.h"

namespace sk::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// A hang guard, not a speed limit: a stop that finishes at all finishes far sooner.
constexpr auto kStopGuard = 20s;

// The windows' side of the core pipe, on a worker of its own.
struct WindowLink {
  std::string name;
  std::unique_ptr<kit::Runtime> serve = std::move(*kit::Runtime::start("sk-test-serve", 1));
  kit::Task accept;
  core::CoreHandlePtr window;

  WindowLink(const RuntimePtr& rt, std::string pipe) : name(std::move(pipe)) {
    auto service = ipc::start_pipe_service(rt, core::build_view);
    auto listener = ipc::transport::core_pipe_security(serve->executor(), name);
    if (!service.ok() || !listener.ok()) return;
    accept = kit::spawn(serve->executor(), ipc::serve_windows(std::move(*listener), std::move(*service)));
    if (auto w = ipc::connect_core_client(name, nullptr); w.ok()) window = std::move(*w);
  }
  // The window goes with its core, as a window of a program that ended would. It is let go
  // once its client has seen the end and holds it no more: a handle whose last reference
  // goes on its own client's worker takes that worker's runtime down under itself.
  ~WindowLink() {
    accept.abort_and_join();
    serve->shutdown();
    if (!window) return;
    EXPECT_TRUE(eventually([&] {
      return !std::holds_alternative<std::monostate>(core::read_link_end(*window)) && window.use_count() == 1;
    }, 10s));
    window.reset();
  }
};

// The computer started and stopped: the same folders each time, as one installation.
struct Program {
  testing::FoldersIn& folders;
  std::shared_ptr<sim::SimPlatform> platform = std::make_shared<sim::SimPlatform>();
  RuntimePtr rt;

  Program(testing::FoldersIn& f, const std::string& peer_id) : folders(f) {
    sim::SimMonitor m;
    m.primary = true;
    m.rect = RawRect{0, 0, 1920, 1080};
    platform->set_monitors({m});
    Config c;
    c.device_name = "Here";
    c.paired[peer_id] = Paired{"Bravo"};
    Setup s;
    s.folders = &folders;
    rt = new_runtime(std::move(c), platform, false, s);
  }
  std::optional<std::uint16_t> port() {
    std::lock_guard lock(rt->view_mu);
    if (!rt->status.endpoint) return std::nullopt;
    return rt->status.endpoint->second;
  }
};

TEST(RuntimeStop, FiftyStartsAndStopsWithAPeerALinkTestAndAWindowEachEnd) {
  if (auto why = discovery::testing::enter_private_network(); !why.empty()) GTEST_SKIP() << why;
  ::unsetenv("SKERRIVALE_RELAY_ONLY");
  ::unsetenv("SKERRIVALE_DISCOVERY_TARGET");
  sk::testing::TempDir dir;
  testing::FoldersIn folders{dir.path()};
  auto key = identity::load_or_create_secret_key(*config::config_dir(folders));
  ASSERT_TRUE(key.ok());
  const std::string here = key->id();

  testing::LoopbackComputer peer("Bravo");
  peer.rt->shared_paired->write([&](net::PairedMap& p) { p[here] = Paired{"Here"}; });
  peer.serve();

  for (int run = 0; run < 50; ++run) {
    SCOPED_TRACE(run);
    std::weak_ptr<Runtime> weak;
    {
      Program p(folders, peer.id());
      weak = p.rt;
      ASSERT_EQ(p.rt->net->own_id, here);
      ASSERT_TRUE(eventually([&] { return p.port().has_value(); }, 10s));

      // Each hears the other at its loopback address; the one whose turn it is dials.
      const quic::Addr at(asio::ip::address_v4::loopback(), *p.port());
      ASSERT_TRUE(eventually([&] {
        net::note_sighting(*p.rt->net, *p.rt->shared_paired,
                           net::Discovered{peer.id(), "Bravo", quic::testing::loopback_of(peer.endpoint),
                                           net::kProtocolGeneration, std::nullopt});
        net::notify_roster_change(*p.rt->net);
        net::note_sighting(*peer.rt->net, *peer.opts.paired,
                           net::Discovered{here, "Here", at, net::kProtocolGeneration, std::nullopt});
        asio::post(peer.endpoint.executor(), [&peer] { net::dial_pass(peer.endpoint, peer.opts, peer.rt->net); });
        return eventually([&] { return peer.connected_to(here) && snapshot_view(*p.rt).connected.count(peer.id()); },
                          3s);
      }, 30s));

      WindowLink link(p.rt, (dir / fmt::format("sk-{}", run)).string());
      ASSERT_TRUE(link.window);
      ASSERT_TRUE(eventually([&] { return link.window->has_view.load() && p.rt->pipe_windows.load() == 1; }));

      post_command(*p.rt, command::TestLink{peer.id()});
      ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(p.rt->link_tests_mu);
        return p.rt->link_tests_running.contains(peer.id());
      }));

      // The platform keeps raising events while the run stops.
      std::atomic<bool> done{false};
      std::thread events([&] {
        while (!done.load()) {
          p.platform->feed({CapturedInput::Motion{960, 540, 1, 0}});
          p.platform->raise_display_change();
          p.platform->raise_system_event(kSystemResumed);
        }
      });
      const bool stopped = stop_runtime(*p.rt, kStopGuard);
      done.store(true);
      events.join();
      ASSERT_TRUE(stopped) << "the runtime's thread ended";
      EXPECT_TRUE(eventually([&] { return !peer.connected_to(here); }, 10s)) << "the peer was told";
    }
    EXPECT_TRUE(eventually([&] { return weak.expired(); })) << "nothing holds on to a stopped runtime";
  }
}

// The test computer's end, as the runtime's stop: a task left waiting on the endpoint's thread
// with a socket on one of the pool's strands goes while the pool's context still exists.
TEST(RuntimeStop, ASocketLeftWaitingOnTheEndpointsThreadGoesBeforeThePool) {
  auto c = std::make_unique<testing::LoopbackComputer>("Alpha");
  auto timer = std::make_shared<asio::steady_timer>(*c->io, std::chrono::hours(1));
  auto socket = std::make_shared<asio::ip::tcp::socket>(asio::make_strand(c->pool->executor()));
  timer->async_wait([timer, socket](const asio::error_code&) {});
  timer.reset();
  socket.reset();
  c.reset();  // under AddressSanitizer: no use after free of the pool's strand service
}

}  // namespace
}  // namespace sk::runtime
