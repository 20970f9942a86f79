#pragma once
// The hooks thread, skerrivale-hooks: reads XInput 2 raw events on its own
// connection, hands them to HookCore and carries out what it decides (grabs
// while away, learned key grabs at home, parking the pointer, hiding the cursor).

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "core/base/thread.h"
#include "platform/api/slots.h"
#include "platform/x11/shared_state.h"

namespace sk::x11 {

class Hooks {
 public:
  static Result<std::unique_ptr<Hooks>> start(const std::string& display,
                                              const platform::CallbackSlots& slots,
                                              SharedState& shared, std::atomic<bool>& running);
  ~Hooks();
  // Makes the thread look at the shared flags again. Never blocks.
  void wake();
  // Waits until the thread has handled every event the server sent it before this
  // call and has applied the flags (tests and benchmarks use it).
  void settle();

  struct State;

 private:
  explicit Hooks(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  Thread thread_;
  int wake_fd_ = -1;
};

}  // namespace sk::x11
