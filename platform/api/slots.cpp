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

InputAnswer call_input(const CallbackSlots& slots, const CapturedInput& input) {
  const InputCallback* cb = slots.input.get();
  if (!cb) return InputAnswer::Pass;
  const auto start = std::chrono::steady_clock::now();
  const InputAnswer answer = (*cb)(input);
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

void call_system_event(const CallbackSlots& slots, std::uint8_t kind) {
  if (const SystemEventCallback* cb = slots.system_event.get()) (*cb)(kind);
}

void call_display_change(const CallbackSlots& slots) {
  if (const DisplayChangeCallback* cb = slots.display_change.get()) (*cb)();
}

InputAnswer deliver_input(const CallbackSlots& slots, const CapturedInput& input) {
  InputAnswer answer = InputAnswer::Pass;
  guarded("input callback", [&] { answer = call_input(slots, input); });
  return answer;
}

void deliver_system_event(const CallbackSlots& slots, std::uint8_t kind) {
  guarded("system-event callback", [&] { call_system_event(slots, kind); });
}

void deliver_display_change(const CallbackSlots& slots) {
  guarded("display-change callback", [&] { call_display_change(slots); });
}

}  // namespace sk::platform
