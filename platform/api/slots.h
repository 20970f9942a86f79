#pragma once
// Set-once callback slots. The first registration wins; later ones are dropped.
// Readers on the hooks thread take a single atomic load.

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/api/platform.h"

namespace sk::platform {

template <typename F>
class OnceSlot {
 public:
  // True when this call filled the slot.
  bool set(F f) {
    std::lock_guard lock(mu_);
    if (owned_) return false;
    owned_ = std::make_unique<const F>(std::move(f));
    ptr_.store(owned_.get(), std::memory_order_release);
    return true;
  }
  // The stored callable, or null while the slot is empty.
  const F* get() const { return ptr_.load(std::memory_order_acquire); }

 private:
  std::mutex mu_;
  std::unique_ptr<const F> owned_;
  std::atomic<const F*> ptr_{nullptr};
};

// The callback slots of a process. Platform objects of one process share one set;
// tests give each object its own when they want it alone.
struct CallbackSlots {
  OnceSlot<InputCallback> input;
  OnceSlot<SystemEventCallback> system_event;
  OnceSlot<DisplayChangeCallback> display_change;
};

std::shared_ptr<CallbackSlots> process_callback_slots();

// Hands one event to the input callback: Pass when the slot is empty or the callback
// throws; a call of 100 ms or more is logged.
InputAnswer deliver_input(const CallbackSlots& slots, const CapturedInput& input);
void deliver_system_event(const CallbackSlots& slots, std::uint8_t kind);
void deliver_display_change(const CallbackSlots& slots);

// The same without the guard: what the callback throws goes to the caller, whose own
// guard names the hook it broke and lets the event by.
InputAnswer call_input(const CallbackSlots& slots, const CapturedInput& input);
void call_system_event(const CallbackSlots& slots, std::uint8_t kind);
void call_display_change(const CallbackSlots& slots);

}  // namespace sk::platform
