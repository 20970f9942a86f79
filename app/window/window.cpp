#include "app/window/window.h"

#include <cstdio>

#include "app/runtime/runtime.h"
#include "app/runtime/screens/watch_decoder.h"
#include "app/runtime/screens/watching.h"
#include "app/window/app.h"
#include "app/window/message_window.h"
#include "app/window/session.h"

namespace sk::shell {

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
  in_process->remote_pointer = [rt](const std::string& peer, std::uint32_t monitor) {
    return runtime::watching::watched_pointer(*rt, peer, monitor);
  };
  in_process->note_icon = [rt](const std::string& key) { return runtime::lookup_note_icon(*rt, key); };
  return in_process;
}

Status run_window(core::CoreHandlePtr core, runtime::RuntimePtr rt, bool start_minimized) {
  // Without a desktop there is nothing to open; say so rather than go on without a face.
  if (!window::have_display())
    return Error(
        "no display answers here, so the window cannot open; to run without a window, start skerrivale with "
        "--headless, or with --serve to serve windows that connect to it");
  return window::run_app_window(std::move(core), rt ? in_process_of(rt) : nullptr, start_minimized);
}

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
