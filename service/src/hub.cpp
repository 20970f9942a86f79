#include "service/src/hub.h"

#include <atomic>
#include <exception>
#include <thread>

#include "core/base/log.h"
#include "core/base/thread.h"

namespace sk::hub {

namespace {

constexpr std::string_view kTarget = "skerrivale_service::hub";

struct PipeServer {
  std::mutex mu;
  std::unique_ptr<PipeListener> listener;  // guarded by mu
  bool stopping = false;                   // guarded by mu
};

void serve_pipe(std::shared_ptr<HubShared> shared, PipeServer& server, SupervisorSignals& signals,
                const HubSystem& system) {
  auto pause = [&](Duration d) { return system.retry_pause ? system.retry_pause(d) : signals.pause(d); };
  while (!signals.stopping()) {
    auto made = system.listen();
    if (!made) {
      log::error(kTarget, "{}", made.error().to_string());
      if (!pause(kListenRetry)) return;
      continue;
    }
    PipeListener* listener = made->get();
    {
      std::lock_guard lock(server.mu);
      if (server.stopping) return;
      server.listener = std::move(*made);
    }
    while (true) {
      auto client = listener->accept();
      if (!client) {
        {
          std::lock_guard lock(server.mu);
          if (server.stopping) return;
        }
        log::warn(kTarget, "a client did not connect: {}", client.error().to_string());
        continue;
      }
      // Connections are not waited for at a stop, so each owns what it uses.
      auto t = Thread::spawn("skerrivale-pipe-client",
                             [shared, c = std::shared_ptr<PipeClient>(std::move(*client)), pipe = system.pipe] {
                               client_task(*c, *shared, pipe);
                             });
      if (!t) log::warn(kTarget, "a client was turned away: {}", t.error().to_string());
      else t->detach();
    }
  }
}

}  // namespace

Status hub_main(kit::Receiver<ControlEvent> events, const HubSystem& system) {
  auto exe = system.own_executable();
  if (!exe) {
    log::error(kTarget, "cannot find this program: {}", exe.error().to_string());
    return {};
  }
  if (!system.under_program_files(*exe)) {
    log::error(kTarget, "{} is not under Program Files; the service does nothing from there", exe->string());
    return {};
  }
  auto shared = std::make_shared<HubShared>(exe->parent_path() / system.client_file_name);
  SupervisorSignals signals;
  PipeServer server;

  // A task that fails wakes the hub, which then ends with that failure.
  std::mutex failed_mu;
  std::optional<Error> failed;
  auto [wake_tx, wake_rx] = kit::Channel<bool>::unbounded();
  auto guarded = [&](const char* what, kit::Sender<bool> wake, auto body) {
    return std::thread([&, wake = std::move(wake), what, body]() mutable {
      try {
        body();
        return;
      } catch (const std::exception& e) {
        std::lock_guard lock(failed_mu);
        if (!failed) failed = Error(e.what()).wrap(fmt::format("the {} ended", what));
      } catch (...) {
        std::lock_guard lock(failed_mu);
        if (!failed) failed = Error(fmt::format("the {} ended", what));
      }
      (void)wake.try_send(true);
    });
  };
  SupervisorSetup setup{system.launcher, system.pipe.clock, {}};
  std::thread supervisor = guarded("desk helper's supervisor", wake_tx, [&] { supervise_desk_helper(*shared, signals, setup); });
  std::thread pipe = guarded("pipe server", wake_tx, [&] { serve_pipe(shared, server, signals, system); });

  // Control events and task failures arrive on two channels; a small relay joins them.
  auto [merged_tx, merged_rx] = kit::Channel<int>::unbounded();
  // It may wait on the control events past the end: it is let go, never joined.
  auto relay = Thread::spawn("skerrivale-relay", [tx = merged_tx, rx = std::make_shared<kit::Receiver<ControlEvent>>(
                                                                          std::move(events))]() mutable {
    while (auto e = rx->recv()) {
      if (!tx.try_send(static_cast<int>(*e))) return;
      if (*e == ControlEvent::Stop) return;
    }
    (void)tx.try_send(static_cast<int>(ControlEvent::Stop));
  });
  if (!relay) {
    // Without it no stop would ever arrive: the hub ends now, as when a task fails.
    {
      std::lock_guard lock(failed_mu);
      failed = relay.error().wrap("the control events' relay did not start");
    }
    (void)merged_tx.try_send(-1);
  }
  std::thread failure_relay([tx = merged_tx, rx = std::move(wake_rx)]() mutable {
    if (rx.recv()) (void)tx.try_send(-1);
  });
  merged_tx = kit::Sender<int>();
  wake_tx = kit::Sender<bool>();

  while (auto e = merged_rx.recv()) {
    if (*e == static_cast<int>(ControlEvent::ConsoleChanged)) {
      log::info(kTarget, "the console changed hands; the helper follows");
      signals.console_changed();
      continue;
    }
    break;
  }

  {
    std::lock_guard lock(server.mu);
    server.stopping = true;
    if (server.listener) server.listener->close();
  }
  signals.stop();
  shared->set_helper(std::nullopt);
  pipe.join();
  supervisor.join();
  merged_rx = kit::Receiver<int>();
  if (relay) relay->detach();
  failure_relay.join();
  std::lock_guard lock(failed_mu);
  if (failed) return *failed;
  return {};
}

}  // namespace sk::hub
