// The runtime's hot paths: one captured motion through the input callback while the
// pointer is on a peer, until its message is queued for that peer's connection, beside
// the bare engine step; and the View a window is sent, with 32 computers connected and
// discovered, each with its link graph and an open history session.

#include <benchmark/benchmark.h>

#include "app/runtime/build_view.h"
#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "core/base/version.h"
#include "core/config/files/test_dir.h"
#include "core/kit/kit.h"

namespace sk::runtime {
namespace {

DeviceInfo computer(int i) {
  DeviceInfo d;
  d.id = fmt::format("{:064x}", 1000 + i);
  d.name = "Computer " + std::to_string(i);
  Monitor m;
  m.name = "screen";
  m.rect = RawRect{0, 0, 1920, 1080};
  m.primary = true;
  d.monitors = {m};
  d.accepts_input = true;
  return d;
}

struct Bench {
  sk::testing::TempDir dir;
  testing::FoldersIn folders{dir.path()};
  RuntimePtr rt;
  std::vector<kit::Receiver<protocol::Message>> queues;

  explicit Bench(int peers) {
    Setup s;
    s.folders = &folders;
    s.start_thread = false;
    s.start_endpoint = false;
    Config c;
    c.device_name = "Here";
    rt = new_runtime(std::move(c), nullptr, false, s);
    for (int i = 1; i <= peers; ++i) {
      DeviceInfo d = computer(i);
      auto [tx, rx] = kit::Channel<protocol::Message>::unbounded();
      auto [end_tx, end_rx] = kit::Watch<bool>::make(false);
      auto reg = net::register_session(*rt->net, d.id, std::move(tx), kit::Channel<net::BulkChunk>::unbounded().first,
                                       kit::Channel<net::VideoItem>::unbounded().first, {}, std::move(end_tx), true,
                                       net::Link{2, true, std::nullopt, false}, false);
      queues.push_back(std::move(rx));
      rt->shared_paired->write([&](net::PairedMap& m) { m[d.id] = Paired{d.name}; });
      net::event::Connected ev;
      ev.device = d;
      ev.link = net::Link{2, true, std::nullopt, false};
      ev.serial = reg.serial;
      on_network_event(*rt, std::move(ev));
      on_network_event(*rt, net::event::Discovered{net::Discovered{
          d.id, d.name, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.2"), 24800), 4, "0.1.13"}});
    }
    // Each computer's link graph: a link to every other one.
    for (int i = 1; i <= peers; ++i) {
      protocol::Paths graph;
      for (int j = 1; j <= peers; ++j)
        if (j != i) graph.links.push_back(protocol::PathLink{computer(j).id, j % 3 != 0, 2u + j % 7});
      on_network_event(*rt, net::event::Message{computer(i).id, protocol::Message{protocol::Message::Paths{std::move(graph)}}});
    }
  }
  void drain() {
    for (auto& q : queues)
      while (q.try_recv().status == kit::RecvStatus::Item) {
      }
  }
};

void BM_LocalMotionToPeerQueue(benchmark::State& state) {
  Bench b(1);
  layout_transaction(*b.rt, [&](engine::EngineState& s, engine::Events& ev) {
    ev = engine::go_to_computer(s, computer(1).id, Point{900, 500});
  });
  b.drain();
  double x = 0;
  for (auto _ : state) {
    x = x > 100 ? 0 : x + 1;
    const CapturedInput motion{CapturedInput::Motion{960, 540, 1, x > 50 ? 1.0 : -1.0}};
    benchmark::DoNotOptimize(on_local_input(*b.rt, motion));
    state.PauseTiming();
    b.drain();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LocalMotionToPeerQueue);

void BM_BareEngineStep(benchmark::State& state) {
  Bench b(1);
  layout_transaction(*b.rt, [&](engine::EngineState& s, engine::Events& ev) {
    ev = engine::go_to_computer(s, computer(1).id, Point{900, 500});
  });
  engine::EngineState s = b.rt->engine;
  double x = 0;
  for (auto _ : state) {
    x = x > 100 ? 0 : x + 1;
    const CapturedInput motion{CapturedInput::Motion{960, 540, 1, x > 50 ? 1.0 : -1.0}};
    benchmark::DoNotOptimize(engine::on_input(s, motion));
  }
}
BENCHMARK(BM_BareEngineStep);

// The builder as it was before it filled the rows, blocked, placed and the account:
// the baseline the whole View is measured against.
ui::View partial_build_view(Runtime& rt) {
  ui::View v;
  v.status = snapshot_view(rt);
  {
    std::lock_guard lock(rt.config_mu);
    v.config = ui::clone_config(rt.config);
  }
  DeviceInfo d;
  d.id = v.config.device_id;
  d.name = v.config.device_name;
  d.app_version = kAppVersion;
  v.engine.local = d;
  {
    std::lock_guard lock(rt.engine_mu);
    const engine::EngineState& e = rt.engine;
    v.engine.peers = e.peers;
    v.engine.known = e.known;
    v.engine.controlled_by = e.controlled_by;
    if (e.mode.is_local()) v.engine.mode = ui::mode::Local{};
    else v.engine.mode = ui::mode::Remote{e.mode.target, e.mode.pos};
  }
  v.facts = rt.facts;
  return v;
}

// Signed in, with every computer on the account, so the account part is filled too.
void sign_in_all(Bench& b, int peers) {
  std::lock_guard lock(b.rt->features.account->status_mu);
  b.rt->features.account->status.state = account::SignInState::SignedIn;
  b.rt->features.account->status.devices = static_cast<std::uint64_t>(peers) + 1;
}

void BM_BuildView32(benchmark::State& state) {
  Bench b(32);
  sign_in_all(b, 32);
  std::size_t rows = 0, placed = 0;
  for (auto _ : state) {
    ui::View v = core::build_view(*b.rt);
    rows = v.rows.size();
    placed = v.engine.placed.size();
    benchmark::DoNotOptimize(v);
  }
  state.counters["rows"] = double(rows);
  state.counters["placed"] = double(placed);
}
BENCHMARK(BM_BuildView32);

void BM_PartialBuildView32(benchmark::State& state) {
  Bench b(32);
  sign_in_all(b, 32);
  for (auto _ : state) benchmark::DoNotOptimize(partial_build_view(*b.rt));
}
BENCHMARK(BM_PartialBuildView32);

void BM_SnapshotView32(benchmark::State& state) {
  Bench b(32);
  for (auto _ : state) benchmark::DoNotOptimize(snapshot_view(*b.rt));
}
BENCHMARK(BM_SnapshotView32);

}  // namespace
}  // namespace sk::runtime

BENCHMARK_MAIN();
