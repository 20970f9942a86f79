#include "service/src/hub.h"

#include <atomic>
#include <exception>
#include <thread>

#include "core/base/log.h"
#include "core/base/thread.h"
#include "core/kit/select.h"
#include "core/kit/task.h"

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

asio::awaitable<Status> hub_main(kit::Receiver<ControlEvent> events, const HubSystem& system) {
  auto exe = system.own_executable();
  if (!exe) {
    log::error(kTarget, "cannot find this program: {}", exe.error().to_string());
    co_return Status{};
  }
  if (!system.under_program_files(*exe)) {
    log::error(kTarget, "{} is not under Program Files; the service does nothing from there", exe->string());
    co_return Status{};
  }
  auto shared = std::make_shared<HubShared>(exe->parent_path() / system.client_file_name);
  SupervisorSignals signals;
  PipeServer server;

  // The supervisor and the pipe server wait in blocking calls (the helper's pipes, the
  // pipe's accept), so each has a thread of its own; a task that fails wakes the hub,
  // which then ends with that failure.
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
  wake_tx = kit::Sender<bool>();

  bool tasks_may_fail = true;
  while (true) {
    std::optional<ControlEvent> event;
    if (tasks_may_fail) {
      auto woke = co_await kit::select(events, wake_rx);
      if (woke.index() == 1) {
        // Closed without a value: both tasks ended on their own; only controls are left.
        if (std::get<1>(woke)) break;
        tasks_may_fail = false;
        continue;
      }
      event = std::get<0>(woke);
    } else {
      event = co_await events.async_recv();
    }
    if (event != ControlEvent::ConsoleChanged) break;
    log::info(kTarget, "the console changed hands; the helper follows");
    signals.console_changed();
  }

  {
    std::lock_guard lock(server.mu);
    server.stopping = true;
    if (server.listener) server.listener->close();
  }
  signals.stop();
  shared->set_helper(std::nullopt);
  events = kit::Receiver<ControlEvent>();
  // The joins block, so they wait off the runtime's workers.
  co_await kit::run_blocking([&] {
    pipe.join();
    supervisor.join();
  });
  std::lock_guard lock(failed_mu);
  if (failed) co_return *failed;
  co_return Status{};
}

}  // namespace sk::hub
