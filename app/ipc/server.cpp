#include "app/ipc/server.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/base/panic.h"
#include "core/base/thread.h"
#include "core/kit/task.h"
#include "core/kit/time.h"

namespace sk::ipc {

namespace {
constexpr std::size_t kThreadStack = 2 * 1024 * 1024;
}  // namespace

void window_request_thread(kit::Receiver<Job> jobs) {
  while (auto job = jobs.recv()) {
    bool ran = panic::guard([&] { (*job)(); });
    if (!ran) log::error(kTarget, "a window's request panicked; the core carries on without it");
  }
}

Result<std::shared_ptr<PipeService>> start_pipe_service(runtime::RuntimePtr rt, ViewSource build_view) {
  auto service = std::make_shared<PipeService>();
  service->rt = rt;
  service->build_view = std::move(build_view);
  auto [signal_tx, first] = kit::Watch<std::monostate>::make({});
  service->view_signal = signal_tx;
  runtime::set_window_waker(*rt, [tx = signal_tx]() mutable { tx.send({}); });
  auto [tx, rx] = kit::Channel<Job>::unbounded();
  auto jobs = std::make_shared<kit::Receiver<Job>>(std::move(rx));
  auto apply = Thread::spawn("skerrivale-core-apply", [jobs] { window_request_thread(std::move(*jobs)); },
                             kThreadStack);
  if (!apply) {
    log::error(kTarget, "no thread to apply the windows' requests on, so no window is served: {}", apply.error());
    return std::move(apply).error();
  }
  apply->detach();
  service->apply = std::move(tx);
  return service;
}

asio::awaitable<void> serve_windows(std::shared_ptr<transport::CorePipeListener> listener,
                                    std::shared_ptr<PipeService> service) {
  auto ex = co_await asio::this_coro::executor;
  auto backoff = std::chrono::milliseconds(50);
  for (;;) {
    auto socket = co_await transport::accept_window(*listener);
    if (socket) {
      backoff = std::chrono::milliseconds(50);
      log::info(kTarget, "a window connected");
      kit::spawn(ex, serve_window_connection(std::move(*socket), service));
      continue;
    }
    log::warn(kTarget, "a window could not be let in: {}; listening again in {} ms", socket.error(), backoff.count());
    co_await kit::sleep_for(system_clock(), backoff);
    backoff = std::min<std::chrono::milliseconds>(backoff * 2, std::chrono::seconds(5));
  }
}

Status serve_core_pipe(runtime::RuntimePtr rt, std::string name, ViewSource build_view) {
  auto serve_rt = kit::Runtime::start("skerrivale-core-serve", 1);
  if (!serve_rt) return std::move(serve_rt).error();
  auto listener = transport::core_pipe_security((*serve_rt)->executor(), name);
  if (!listener) return std::move(listener).error();
  log::info(kTarget, "serving the core on {}", name);
  auto service = start_pipe_service(std::move(rt), std::move(build_view));
  std::shared_ptr<kit::Runtime> owned(std::move(*serve_rt));
  std::shared_ptr<transport::CorePipeListener> l(std::move(*listener));
  auto thread = Thread::spawn(
      "skerrivale-core-serve",
      [owned, l, service = service.ok() ? *service : nullptr]() mutable {
        // Without an apply thread no window is served: the socket closes at once.
        if (service) {
          try {
            owned->block_on(serve_windows(std::move(l), std::move(service)));
          } catch (const std::exception& e) {
            log::error(kTarget, "the core's pipe stopped: {}", e.what());
          }
        }
        l.reset();
        owned->shutdown();
      },
      kThreadStack);
  if (!thread) return std::move(thread).error();
  thread->detach();
  return Status{};
}

}  // namespace sk::ipc
