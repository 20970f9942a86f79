#pragma once
// Plays injected events with XTest on a connection of its own. Every event it
// sends goes into the shared book first, so that the hooks know it as this
// program's own when it comes back.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/inject_core.h"
#include "platform/x11/shared_state.h"

namespace sk::x11 {

class Injection {
 public:
  static Result<std::unique_ptr<Injection>> open(const std::string& display, SharedState& shared);

  void inject(const InjectEvent& event);
  // Waits until the server has taken everything injected so far.
  void sync();

 private:
  Injection(DisplayPtr dpy, SharedState& shared);
  void perform(const XAction& a);
  void send(const XAction& a);  // one XTest request, noted in the book
  void type_char(char32_t c);
  std::optional<std::string> text_of(int keycode, bool shift);

  std::mutex mu_;  // the whole of one injection; events are applied one at a time
  DisplayPtr dpy_;
  SharedState& shared_;
  InjectCore core_;
  LocalKeyboard keyboard_;
  std::vector<int> spare_keycodes_;  // keycodes without symbols, for typing any character
  std::size_t next_spare_ = 0;
};

}  // namespace sk::x11
