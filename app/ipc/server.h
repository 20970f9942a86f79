#pragma once
// The core's side of the core pipe: the serving thread with its accept loop,
// one connection task per window (hellos, the reader of its requests, the
// writer of its views), and the apply thread on which every window's requests
// reach the runtime one at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <variant>

#include "platform/pipe/transport.h"
#include "app/runtime/runtime.h"
#include "core/base/error.h"
#include "core/kit/channel.h"
#include "core/kit/watch.h"

namespace sk::ipc {

inline constexpr const char* kTarget = "skerrivale::ipc";

// A one-shot piece of work for the apply thread.
using Job = std::function<void()>;

// A View of the runtime for one window (core::build_view in the program).
using ViewSource = std::function<ui::View(runtime::Runtime&)>;

// What every connection of one pipe service shares.
struct PipeService {
  runtime::RuntimePtr rt;
  kit::WatchSender<std::monostate> view_signal;  // raised by the window waker
  std::atomic<std::uint64_t> window_counter{0};
  std::atomic<std::uint64_t> recording_window{0};  // 0: none
  std::mutex live_mu;
  std::set<std::uint64_t> live_pointer;  // guarded by live_mu
  kit::Sender<Job> apply;
  ViewSource build_view;
  std::chrono::milliseconds writer_pause{8};
};

// Serves one window on its socket until it goes; logs how it ended.
asio::awaitable<void> serve_window_connection(transport::Socket socket, std::shared_ptr<PipeService> service);

// The apply loop: runs each job in turn until every sender is gone.
void window_request_thread(kit::Receiver<Job> jobs);

// A service with its apply thread running; the window waker is the runtime's.
Result<std::shared_ptr<PipeService>> start_pipe_service(runtime::RuntimePtr rt, ViewSource build_view);

// Lets windows in one at a time for as long as the listener lives.
asio::awaitable<void> serve_windows(std::shared_ptr<transport::CorePipeListener> listener,
                                    std::shared_ptr<PipeService> service);

// Makes the socket before it returns (so that a name in use is reported here),
// then serves it on the thread "skerrivale-core-serve", never joined.
Status serve_core_pipe(runtime::RuntimePtr rt, std::string name, ViewSource build_view);

}  // namespace sk::ipc
