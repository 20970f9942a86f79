#pragma once
// The window run and the message window, as the start-up calls them. The window
// is the real one (app/window); where no display answers it does not open and
// says so, naming the ways to run without one. The message shows in a small
// window of its own where a display answers, else on standard error.

#include <string_view>

#include "app/ipc/handle.h"
#include "app/runtime/runtime.h"
#include "app/window/app.h"
#include "core/base/error.h"

namespace sk::shell {

// What the window reaches of the runtime beside it, besides its handle.
window::InProcessPtr in_process_of(const runtime::RuntimePtr& rt);
// rt is null for a thin window.
Status run_window(core::CoreHandlePtr core, runtime::RuntimePtr rt, bool start_minimized);
// `platform` gives the monitors' scale; none: one pixel a point.
Status show_message_window(std::string_view text, PlatformPtr platform = nullptr);

}  // namespace sk::shell
