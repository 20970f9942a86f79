// Ours first: Xlib's macros would break the project's headers.
#include "tests/e2e/process.h"
#include "tests/e2e/x11_screen.h"

namespace sk::e2e {

Pointer settled(Screen& s, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  Pointer last = s.pointer();
  auto still_since = Clock::now();
  wait_until(
      [&] {
        const Pointer now = s.pointer();
        if (!(now == last)) {
          last = now;
          still_since = Clock::now();
        }
        return Clock::now() - still_since >= quiet;
      },
      limit);
  return last;
}

bool push_across(Screen& a, Screen& b, std::chrono::milliseconds limit) {
  return wait_until(
      [&] {
        a.move_to(1900, 540);
        if (!wait_until([&] { return a.pointer() == Pointer{1900, 540}; }, 2s)) return false;
        const Pointer b0 = b.pointer();
        a.move_by(19, 0);
        a.move_by(6, 0);
        return wait_until([&] { return !(b.pointer() == b0); }, 2s);
      },
      limit);
}

}  // namespace sk::e2e
