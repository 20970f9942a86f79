#pragma once
// Plays injected events with XTest on a connection of its own. Every event is
// marked on the hooks thread's window before and after, so the hooks know the
// XTEST input between the marks as this program's own.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/hooks.h"
#include "platform/x11/inject_core.h"
#include "platform/x11/shared_state.h"

namespace sk::x11 {

class Injection {
 public:
  static Result<std::unique_ptr<Injection>> open(const std::string& display, SharedState& shared);

  void inject(const InjectEvent& event);
  // Waits until the server has taken everything injected so far.
  void sync();
  FenceAtoms fence_atoms() const { return fences_; }

 private:
  Injection(DisplayPtr dpy, SharedState& shared);
  void perform(const XAction& a);
  void type_char(char32_t c);
  std::optional<std::string> text_of(int keycode, bool shift);

  std::mutex mu_;  // the whole of one injection; events are applied one at a time
  DisplayPtr dpy_;
  SharedState& shared_;
  FenceAtoms fences_;
  InjectCore core_;
  LocalKeyboard keyboard_;
  std::vector<int> spare_keycodes_;  // keycodes without symbols, for typing any character
  std::size_t next_spare_ = 0;
};

}  // namespace sk::x11
