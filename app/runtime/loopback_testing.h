#pragma once
// Two runtimes in one process, each with its own folders and a real endpoint on
// loopback (no relays: nothing leaves this machine), paired with each other and
// connected by the network side's own dial and accept paths.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "app/runtime/routing/routing.h"
#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "core/config/files/test_dir.h"
#include "core/kit/kit.h"
#include "core/net/sessions/dial.h"
#include "core/net/net_test_util.h"
#include "core/net/sessions/transport.h"
#include "core/net/trust/trust.h"
#include "platform/sim/sim_platform.h"

namespace sk::runtime::testing {

// Changes an endpoint's settings before it is bound (relays, no direct UDP).
using EndpointTuning = std::function<void(quic::EndpointConfig&)>;
// The direct transport of an endpoint, made on its executor.
using DirectTransport = std::function<std::shared_ptr<quic::PacketTransport>(const asio::any_io_executor&)>;

struct LoopbackComputer;

// What a computer of a pair has besides the plain simulated one.
struct LoopbackSetup {
  std::shared_ptr<platform::ClipboardBackend> clipboard;
  PlatformPtr platform;  // a simulated one with one 1920x1080 screen when none
  EndpointTuning tune;
  DirectTransport direct;  // UDP on loopback when none
  Clock* clock = nullptr;  // the runtime's, the system clock when none
  // A fresh start of that computer: its identity key in a folder of its own, nothing else kept.
  const LoopbackComputer* fresh_start_of = nullptr;
  // The free space its arriving files are admitted against; the volume's when none.
  transfer::FreeSpaceOf free_space;
};

struct LoopbackComputer {
  // The endpoint's own thread, as the runtime's endpoint would have. Held so that it can go before
  // the pool: its leftover tasks can hold sockets on the pool's strands.
  std::optional<asio::io_context> io{std::in_place};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(*io);
  std::thread io_thread;
  sk::testing::TempDir dir;
  FoldersIn folders{dir.path()};
  PlatformPtr platform;
  RuntimePtr rt;
  std::unique_ptr<kit::Runtime> pool = std::move(*kit::Runtime::start("sk-test-rt", 2));
  kit::Task loop;
  net::EndpointOptions opts;
  quic::Endpoint endpoint;
  net::SharedAdmission admission = net::new_handshake_admission();

  // Without a platform of its own, a simulated one with one 1920x1080 screen.
  explicit LoopbackComputer(std::string name, std::shared_ptr<platform::ClipboardBackend> clipboard = nullptr,
                            PlatformPtr own = nullptr, const EndpointTuning& tune = nullptr)
      : LoopbackComputer(std::move(name), LoopbackSetup{std::move(clipboard), std::move(own), tune}) {}
  LoopbackComputer(std::string name, LoopbackSetup setup)
      : platform(setup.platform ? std::move(setup.platform) : one_screen_sim()) {
    if (setup.fresh_start_of)
      std::filesystem::copy_file(setup.fresh_start_of->dir / "secret.key", dir / "secret.key");
    Config c;
    c.device_name = std::move(name);
    runtime::Setup s;
    s.folders = &folders;
    s.start_thread = false;
    s.start_endpoint = false;
    s.clipboard = std::move(setup.clipboard);
    if (setup.clock) s.clock = setup.clock;
    s.free_space = std::move(setup.free_space);
    rt = new_runtime(std::move(c), platform, false, s);
    kit::Receiver<RuntimeCommand> commands;
    {
      std::lock_guard lock(rt->start_mu);
      commands = std::move(*rt->parked_commands);
      opts = rt->start_package->endpoint;
    }
    quic::EndpointConfig ec;
    ec.secret_key = opts.secret_key;
    ec.transport = net::congestion_from_env();
    ec.alpns = net::alpn_for_generation();
    ec.ipv6 = false;
    if (setup.tune) setup.tune(ec);
    if (setup.direct) ec.direct_transport = setup.direct(io->get_executor());
    auto ep = quic::Endpoint::bind(io->get_executor(), std::move(ec));
    if (!ep.ok()) throw std::runtime_error(ep.error().to_string());
    endpoint = std::move(ep).value();
    {
      std::lock_guard lock(rt->handle_mu);
      rt->executor = pool->executor();
    }
    loop = kit::spawn(pool->executor(), run_runtime(rt, std::move(commands)));
    if (!input_lane_up(*rt)) throw std::runtime_error("the runtime's loop did not set its input lane");
    io_thread = std::thread([this] { io->run(); });
  }
  ~LoopbackComputer() {
    // The endpoint belongs to its thread: closed there, and dropped once the thread ended.
    std::promise<void> closed;
    asio::post(*io, [&] {
      endpoint.close();
      closed.set_value();
    });
    closed.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    work.reset();
    io->stop();
    io_thread.join();
    // What was left queued on the endpoint's thread goes while the pool's context, whose strands
    // its sockets may use, still exists (ASan: a use after free once the pool went first).
    endpoint = quic::Endpoint{};
    // A session still in the table hands its connection back to the endpoint's context as it
    // goes: that must happen while the context exists.
    rt->net->sessions.with([](auto& table) { table.clear(); });
    io.reset();
    loop.abort_and_join();
    // Local proxies belong to the pool's sockets: stopped while it still runs.
    kit::spawn(pool->executor(), routing::end_routes(rt)).join();
    pool->shutdown();
  }
  static PlatformPtr one_screen_sim() {
    auto p = std::make_shared<sim::SimPlatform>();
    sim::SimMonitor m;
    m.primary = true;
    m.rect = RawRect{0, 0, 1920, 1080};
    p->set_monitors({m});
    return p;
  }
  std::string id() const { return rt->net->own_id; }
  void pair_with(const LoopbackComputer& o, const std::string& name) {
    rt->shared_paired->write([&](net::PairedMap& p) { p[o.id()] = Paired{name}; });
  }
  void serve() {
    asio::co_spawn(endpoint.executor(), net::testing::Computer::accept_loop(endpoint, opts, rt->net, admission),
                   asio::detached);
  }
  // Heard at its loopback address and dialled once (only the smaller id dials).
  // One without direct UDP is reached through the relay its paired record names.
  void dial(const LoopbackComputer& o) {
    if (!o.endpoint.local_addresses().empty()) {
      net::Discovered d{o.id(), "x", quic::testing::loopback_of(o.endpoint), net::kProtocolGeneration, std::nullopt};
      net::note_sighting(*rt->net, *opts.paired, d);
    }
    asio::post(endpoint.executor(), [this] { net::dial_pass(endpoint, opts, rt->net); });
  }
  bool connected_to(const std::string& other) { return snapshot_view(*rt).connected.count(other) > 0; }
};

// Alpha and Bravo, paired both ways, each endpoint served on a thread of its own.
struct LoopbackPair {
  std::unique_ptr<LoopbackComputer> a = std::make_unique<LoopbackComputer>("Alpha");
  std::unique_ptr<LoopbackComputer> b = std::make_unique<LoopbackComputer>("Bravo");

  // Without `serve`, nothing accepts connections: the caller takes them itself.
  explicit LoopbackPair(bool serve = true) { start(serve); }
  // Each with the clipboard it shares.
  LoopbackPair(std::shared_ptr<platform::ClipboardBackend> clipboard_a,
               std::shared_ptr<platform::ClipboardBackend> clipboard_b)
      : a(std::make_unique<LoopbackComputer>("Alpha", std::move(clipboard_a))),
        b(std::make_unique<LoopbackComputer>("Bravo", std::move(clipboard_b))) {
    start(true);
  }
  // Each on the platform given, its endpoint changed by `tune`.
  LoopbackPair(PlatformPtr platform_a, PlatformPtr platform_b, const EndpointTuning& tune = nullptr)
      : a(std::make_unique<LoopbackComputer>("Alpha", nullptr, std::move(platform_a), tune)),
        b(std::make_unique<LoopbackComputer>("Bravo", nullptr, std::move(platform_b), tune)) {
    start(true);
  }
  LoopbackPair(LoopbackSetup setup_a, LoopbackSetup setup_b)
      : a(std::make_unique<LoopbackComputer>("Alpha", std::move(setup_a))),
        b(std::make_unique<LoopbackComputer>("Bravo", std::move(setup_b))) {
    start(true);
  }
  // Bravo's program ended at once and started again on its settings: paired with Alpha
  // and serving, knowing nothing of what the run before had on its way.
  void restart_b() {
    auto fresh = std::make_unique<LoopbackComputer>("Bravo", LoopbackSetup{.fresh_start_of = b.get()});
    b.reset();
    b = std::move(fresh);
    b->pair_with(*a, "Alpha");
    b->serve();
  }
  void start(bool serve) {
    net::testing::log_from_env();
    a->pair_with(*b, "Bravo");
    b->pair_with(*a, "Alpha");
    if (!serve) return;
    a->serve();
    b->serve();
  }
  // Dials from whichever id is the smaller; true once both show the other connected
  // and the engine of each knows the other's record.
  bool connect(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    LoopbackComputer& from = a->id() < b->id() ? *a : *b;
    LoopbackComputer& to = a->id() < b->id() ? *b : *a;
    auto known = [](LoopbackComputer& c, const std::string& id) {
      std::lock_guard lock(c.rt->engine_mu);
      return c.rt->engine.peers.count(id) > 0;
    };
    auto both = [&] {
      return a->connected_to(b->id()) && b->connected_to(a->id()) && known(*a, b->id()) && known(*b, a->id());
    };
    // A dial that failed on a busy machine is tried again, as the dial loop would.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      from.dial(to);
      if (eventually(both, std::chrono::seconds(5))) return true;
    }
    return both();
  }
};

}  // namespace sk::runtime::testing
