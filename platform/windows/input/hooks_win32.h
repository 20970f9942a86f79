#pragma once
// The hooks thread skerrivale-hooks: the two low-level hooks, the raw-input window,
// the one-second timer and the desktop-switch hook, each event decided by HookCore.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/base/error.h"
#include "platform/api/slots.h"
#include "platform/windows/input/hook_core.h"
#include "platform/windows/input/inject_core.h"
#include "platform/windows/input/input_win32.h"

namespace sk::windows {

// What reached the hooks and raw input before HookCore decided, for the wine tests and the
// bench; counting is a relaxed increment, so it costs the hooks nothing that matters.
struct HookTally {
  std::atomic<std::uint32_t> mouse_marked{0}, mouse_device{0}, mouse_device_moves{0}, mouse_moves_held{0};
  std::atomic<std::uint32_t> mouse_injected_unmarked{0};
  std::atomic<std::uint32_t> key_marked{0}, key_device{0}, key_injected_unmarked{0};
  std::atomic<std::uint32_t> raw_mouse_marked{0}, raw_mouse_device{0}, raw_mouse_other{0};
  std::atomic<std::uint32_t> raw_key_marked{0}, raw_key_device{0}, raw_key_other{0};
  // QueryPerformanceCounter at the last marked key the keyboard hook saw.
  std::atomic<std::int64_t> last_marked_key_at{0};
};

// The program owning a window, when it outranks this one (none for a null window, this
// process, process 0, or when this process's own level cannot be read); "an app" when
// the owner cannot be opened for lack of access or its path cannot be read.
std::optional<std::string> elevated_owner(void* window);

class HooksThread {
 public:
  HooksThread(std::shared_ptr<platform::CallbackSlots> slots, HookFlags& flags, std::atomic<bool>& running);
  ~HooksThread();  // ends the message loop and waits for the thread
  HooksThread(const HooksThread&) = delete;
  HooksThread& operator=(const HooksThread&) = delete;

  Result<void> start();
  HookTally& tally() { return tally_; }

  struct State;

 private:
  std::unique_ptr<State> state_;
  HookTally tally_;
};

}  // namespace sk::windows
