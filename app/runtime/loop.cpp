// The thread skerrivale-runtime, its loop over five sources, the task that carries
// input from peers, and the housekeeping tick.

#include <exception>

#include <asio/strand.hpp>

#include "app/runtime/routing/routing.h"
#include "app/runtime/runtime.h"
#include "app/runtime/features.h"

#include "app/runtime/clipboard/clipboard.h"
#include "app/window/tray/notice.h"
#include "core/base/log.h"
#include "core/base/panic.h"
#include "core/kit/gate.h"
#include "core/kit/select.h"
#include "core/kit/stages.h"
#include "core/kit/time.h"
#include "core/net/trust/trust.h"

namespace sk::runtime {

// A handler's panic runs the process's panic hooks (log, crash record, the curtain's lock)
// like any other before the loop carries on.
void guarded(const char* label, const std::function<void()>& f) {
  if (!panic::guard(f)) log::error(kTarget, "{}, panicked; the runtime carries on without it", label);
}

namespace {

// What the runtime holds of its workers' sockets and timers goes while they still run. Once
// nobody reads the network events the endpoint's task group closes the endpoint: told now
// rather than at its next tick. Each session leaves the table as its connection ends; the
// computers connected hear that this one went. A session still listed after a while is let
// go of here.
asio::awaitable<void> end_network(RuntimePtr rt) {
  auto routes = routing::end_routes(rt);
  co_await std::move(routes);
  if (!rt->start_endpoint) co_return;
  net::notify_roster_change(*rt->net);
  Clock& clock = system_clock();
  const Instant until = clock.now() + std::chrono::seconds(2);
  auto ended = [&] { return rt->net->endpoint_down.borrow() && net::connected_ids(*rt->net).empty(); };
  while (!ended() && clock.now() < until) {
    auto pause = kit::sleep_for(clock, std::chrono::milliseconds(10));
    co_await std::move(pause);
  }
  rt->net->sessions.with([](auto& table) { table.clear(); });
}

}  // namespace

void runtime_thread(RuntimePtr rt, kit::Receiver<RuntimeCommand> commands) {
  auto pool = kit::Runtime::start("skerrivale-runtime", 2);
  if (!pool) {
    log::error(kTarget, "the runtime's workers cannot start: {}", pool.error());
    return;
  }
  // The network's gate gets a context of its own with one thread: the thread that epoll woke
  // for a packet carries it through, with no second worker to hand it to.
  auto network = kit::Runtime::start("skerrivale-network", 1);
  if (!network) log::warn(kTarget, "the network's worker cannot start, it shares the runtime's: {}", network.error());
  {
    std::lock_guard lock(rt->handle_mu);
    if (!rt->executor) rt->executor = (*pool)->executor();
    if (network) rt->network_executor = (*network)->executor();
  }
  try {
    (*pool)->block_on(run_runtime(rt, std::move(commands)));
  } catch (const std::exception& e) {
    log::error(kTarget, "the runtime's loop ended: {}", e.what());
  }
  try {
    (*pool)->block_on(end_network(rt));
  } catch (const std::exception& e) {
    log::error(kTarget, "the runtime's network did not end in order: {}", e.what());
  }
  // The runtime may outlive its workers (a window or a blocking task still holds it): nothing
  // is started on them once they are gone.
  {
    std::lock_guard lock(rt->handle_mu);
    rt->executor.reset();
    rt->network_executor.reset();
  }
  rt->tunnels.relay_executor->write([](std::optional<kit::Executor>& e) { e.reset(); });
  if (network) (*network)->shutdown();
  (*pool)->shutdown();
}

void take_peer_input(Runtime& rt, net::InputItem item) {
  kit::stages::mark(kit::stages::Stage::RuntimeHandler);
  guarded("input from a peer", [&] {
    on_network_event(rt, net::event::Message{std::move(item.first), std::move(item.second)});
  });
}

// Only what could not be handled at once on the thread that read it comes this way; it takes
// its turn with what is, in the order delivered.
asio::awaitable<void> feed_peer_input(kit::Receiver<std::pair<std::string, protocol::Message>> rx, RuntimePtr rt) {
  for (;;) {
    auto item = co_await rx.async_recv();
    if (!item) co_return;
    net::handle_lane_item(*rt->net, std::move(*item));
  }
}

namespace {

// The account sync: without a lasting identity, or not signed in, nothing to do.
void account_sync_step(Runtime& rt) {
  if (!rt.key_is_persistent) return;
  // Sooner while a computer the account lists has not come yet.
  bool hurry = false;
  rt.shared_paired->read([&](const net::PairedMap& m) {
    for (const auto& [id, p] : m)
      if (p.via_account && !net::is_connected(*rt.net, id)) hurry = true;
  });
  if (account_sync::maybe_check_in(rt, std::chrono::seconds(hurry ? 30 : 120))) rt.account_sync_pending.store(false);
}

}  // namespace

asio::awaitable<void> run_runtime(RuntimePtr rt, kit::Receiver<RuntimeCommand> commands) {
  std::optional<StartPackage> kit_package;
  {
    std::lock_guard lock(rt->start_mu);
    kit_package = std::exchange(rt->start_package, std::nullopt);
  }
  if (!kit_package) {
    log::error(kTarget, "runtime started twice");
    co_return;
  }
  auto executor = co_await asio::this_coro::executor;
  kit::Receiver<net::NetEvent> events = std::move(kit_package->events);

  // Input from peers takes a lane of its own, so a busy loop never holds it up, and while
  // nothing waits there it is handled at once: a pointer message goes from its packet to the
  // injection on the thread that read it. The lane's task shares the network's gate, which
  // the capture hook's thread also enters to send its input itself when the network is idle.
  auto [lane_tx, lane_rx] = kit::Channel<std::pair<std::string, protocol::Message>>::unbounded();
  net::set_input_lane(*rt->net, std::move(lane_tx), [w = std::weak_ptr<Runtime>(rt)](net::InputItem item) {
    if (auto held = w.lock()) take_peer_input(*held, std::move(item));
  });
  std::optional<kit::Executor> network_io;
  {
    std::lock_guard lock(rt->handle_mu);
    network_io = rt->network_executor;
  }
  // Without a network thread of its own the gate goes on the loop's workers, beside the loop's
  // strand rather than on it: the loop waits on the network's executor (a connection's paths are
  // read there), and on the loop's own strand that work could never run while it waits.
  if (!network_io) {
    const auto* strand = executor.target<asio::strand<asio::any_io_executor>>();
    network_io = strand ? strand->get_inner_executor() : executor;
  }
  const kit::Executor network = kit::make_gate(*network_io);
  kit::TaskSet tasks;
  tasks.spawn(network, feed_peer_input(std::move(lane_rx), rt));
  start_loop_tasks(rt, *kit_package, executor, network, tasks);
  transfers::on_loop_start(*rt);

  kit::Interval housekeeping(*rt->clock, std::chrono::seconds(3));
  kit::Interval clipboard(*rt->clock, std::chrono::seconds(1));
  kit::Interval sync(*rt->clock, std::chrono::seconds(30));

  for (;;) {
    auto ev = co_await kit::select(events, commands, housekeeping, clipboard, sync);
    switch (ev.index()) {
      case 0: {
        auto& e = std::get<0>(ev);
        if (!e) co_return;
        guarded("a network event", [&] { on_network_event(*rt, std::move(*e)); });
        break;
      }
      case 1: {
        auto& c = std::get<1>(ev);
        if (!c) co_return;
        guarded("a command", [&] { on_command(*rt, std::move(*c)); });
        break;
      }
      case 2:
        guarded("housekeeping", [&] { on_housekeeping_tick(*rt); });
        break;
      case 3:
        guarded("the clipboard watch", [&] { shared_clipboard::clipboard_watch_tick(*rt); });
        break;
      case 4:
        guarded("the account sync", [&] { account_sync_step(*rt); });
        break;
    }
  }
}

void on_housekeeping_tick(Runtime& rt) {
  std::uint64_t n;
  std::optional<ui::Status> before;
  {
    std::lock_guard lock(rt.tick_mu);
    n = rt.ticks++;
  }
  {
    std::lock_guard lock(rt.view_mu);
    before = ui::clone_status(rt.status);
  }
  housekeeping_duties(rt, n);
  shared_clipboard::on_housekeeping(rt);
  refresh_routing_status(rt);
  routing::spawn_forwards_pass(rt);

  // Went-offline notices: each departure is announced once, 90 s after it.
  std::vector<std::string> names;
  {
    std::lock_guard lock(rt.gone_mu);
    const Instant now = rt.clock->now();
    for (auto& [id, g] : rt.gone_peers) {
      if (g.state != GoneEntry::State::Waiting || now < g.since) continue;
      if (now - g.since < std::chrono::seconds(90)) continue;
      names.push_back(g.name);
      g.state = GoneEntry::State::Announced;
    }
  }
  if (!names.empty()) {
    std::sort(names.begin(), names.end());
    show_notification(rt, "skerrivale-went", tray::notify_online(tray::Notice{false, names}));
  }

  transfers::on_housekeeping(rt);

  // Publish when the status changed, and on every tenth tick.
  ui::Status after = [&] {
    std::lock_guard lock(rt.view_mu);
    return ui::clone_status(rt.status);
  }();
  const bool changed = !ui::status_unchanged(*before, after);
  if (changed || n % 10 == 0) note_change(rt);
}

}  // namespace sk::runtime
