#include "app/window/window.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/runtime/runtime.h"
#include "app/runtime/screens/watch_decoder.h"
#include "app/window/app.h"
#include "app/window/message_window.h"
#include "app/window/session.h"
#include "core/base/thread.h"

namespace sk::shell {

namespace {
struct Wakes {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = true;  // guarded by mu
  bool stop = false;  // guarded by mu
  void set(bool Wakes::*flag) {
    std::lock_guard lock(mu);
    this->*flag = true;
    cv.notify_all();
  }
};
}  // namespace

namespace {
// Without a display the window prints each new View on a line, so the program
// still serves its tests and scripts where no desktop runs.
Status run_printing_window(core::CoreHandlePtr core, runtime::RuntimePtr rt);
}  // namespace

window::InProcessPtr in_process_of(const runtime::RuntimePtr& rt) {
  auto in_process = std::make_shared<window::InProcess>();
  in_process->platform = rt->platform;
  in_process->shutdown = [rt] { runtime::shutdown(*rt); };
  in_process->view_taken = [rt] { runtime::clear_view_changed(*rt); };
  in_process->relaunch_arguments = runtime::relaunch_arguments();
  in_process->latest_picture = [rt] { return runtime::watching::latest_picture(*rt); };
  in_process->latest_timing = [rt]() -> std::optional<core::DecodeTiming> {
    const runtime::DecodeTiming t = runtime::watching::decode_timing(*rt);
    if (t.count == 0) return std::nullopt;
    // The runtime's clock is the monotonic one, counted from the same start.
    const auto since = std::chrono::duration_cast<std::chrono::steady_clock::duration>(t.decoded_at.time_since_epoch());
    return core::DecodeTiming{std::chrono::steady_clock::time_point(since), t.count, t.wait_ms, t.decode_ms};
  };
  in_process->note_icon = [rt](const std::string& key) { return runtime::lookup_note_icon(*rt, key); };
  return in_process;
}

Status run_window(core::CoreHandlePtr core, runtime::RuntimePtr rt, bool start_minimized) {
  if (window::have_display())
    return window::run_app_window(std::move(core), rt ? in_process_of(rt) : nullptr, start_minimized);
  return run_printing_window(std::move(core), std::move(rt));
}

namespace {
Status run_printing_window(core::CoreHandlePtr core, runtime::RuntimePtr rt) {
  auto w = std::make_shared<Wakes>();
  core::set_waker(*core, [w] { w->set(&Wakes::woken); });
  // Ctrl+C, or the terminal going, closes this window.
  window::on_end_request([w] { w->set(&Wakes::stop); });
  std::shared_ptr<const ui::View> shown;
  for (;;) {
    {
      std::unique_lock lock(w->mu);
      w->cv.wait(lock, [&] { return w->woken || w->stop; });
      if (w->stop) break;
      w->woken = false;
    }
    if (rt) runtime::clear_view_changed(*rt);
    core::refresh_view(*core);
    auto v = core::latest_view(*core);
    if (core->has_view && v != shown) {
      std::string line;
      ui::serialize_view(*v, line);
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
      shown = v;
    }
    if (!std::holds_alternative<std::monostate>(core::read_link_end(*core))) break;
  }
  core::set_waker(*core, nullptr);
  return Status{};
}
}  // namespace

Status show_message_window(std::string_view text, PlatformPtr platform) {
  auto to_stderr = [&] { std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data()); };
  if (!window::have_display()) {
    to_stderr();
    return Status{};
  }
  Status shown = window::run_message_window(std::string(text), std::move(platform));
  // A window that could not open still leaves the words where a terminal shows them.
  if (!shown) to_stderr();
  return shown;
}

}  // namespace sk::shell
