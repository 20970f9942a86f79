#include "platform/api/slots.h"

#include <chrono>
#include <exception>

#include "core/base/kept.h"
#include "core/base/log.h"

namespace sk::platform {

namespace {
constexpr const char* kTarget = "skerrivale_platform";

template <typename Body>
void guarded(const char* what, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    log::error(kTarget, "the {} panicked; its event was let by untouched: {}", what, e.what());
  } catch (...) {
    log::error(kTarget, "the {} panicked; its event was let by untouched", what);
  }
}
}  // namespace

std::shared_ptr<CallbackSlots> process_callback_slots() {
  static const Kept<std::shared_ptr<CallbackSlots>> slots(std::make_shared<CallbackSlots>());
  return *slots;
}

InputAnswer deliver_input(const CallbackSlots& slots, const CapturedInput& input) {
  const InputCallback* cb = slots.input.get();
  if (!cb) return InputAnswer::Pass;
  InputAnswer answer = InputAnswer::Pass;
  const auto start = std::chrono::steady_clock::now();
  guarded("input callback", [&] { answer = (*cb)(input); });
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  if (ms >= 100) {
#ifdef _WIN32
    log::warn(kTarget,
              "{} took {} ms to handle on the hook thread; Windows takes away a hook that keeps it "
              "waiting longer than LowLevelHooksTimeout",
              captured_noun(input), ms);
#else
    // The X11 hooks are never taken away for being slow.
    log::warn(kTarget, "{} took {} ms to handle on the hook thread", captured_noun(input), ms);
#endif
  }
  return answer;
}

void deliver_system_event(const CallbackSlots& slots, std::uint8_t kind) {
  if (const SystemEventCallback* cb = slots.system_event.get())
    guarded("system-event callback", [&] { (*cb)(kind); });
}

void deliver_display_change(const CallbackSlots& slots) {
  if (const DisplayChangeCallback* cb = slots.display_change.get())
    guarded("display-change callback", [&] { (*cb)(); });
}

}  // namespace sk::platform
