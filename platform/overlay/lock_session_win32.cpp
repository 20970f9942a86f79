#include "platform/overlay/overlay.h"
#include "platform/windows/base/helpers_win32.h"

namespace sk::overlay {

// Windows' own lock; a failure is logged by the helper.
void lock_session() { windows::lock_workstation(); }

}  // namespace sk::overlay
