#pragma once
// An Xvfb server of a test's own: it picks a free display number itself and is
// stopped when the object goes. The number is free in the caller's network namespace only:
// one started in a namespace of its own takes :0 and puts its socket in /tmp/.X11-unix,
// where it replaces the machine's own :0, unless the caller gave it and its clients a
// mount namespace with a socket folder of their own.

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/base/error.h"

namespace sk::x11::testing {

struct XvfbOptions {
  // One "WxHxD" entry per X screen.
  std::vector<std::string> screens = {"1280x800x24"};
  int dpi = 0;  // 0: the server's default
};

class Xvfb {
 public:
  static Result<Xvfb> start(XvfbOptions options = {});
  Xvfb(Xvfb&& o) noexcept;
  Xvfb& operator=(Xvfb&&) = delete;
  Xvfb(const Xvfb&) = delete;
  ~Xvfb();

  // ":N", for XOpenDisplay.
  const std::string& display() const { return display_; }

 private:
  Xvfb(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  pid_t pid_ = -1;
  std::string display_;
};

// Sets the server's keyboard layout ("us", "de", "fr") with setxkbmap, as a person
// would before logging in; clients that connect afterwards read it.
Result<void> set_keyboard_layout(const std::string& display, const std::string& layout);

}  // namespace sk::x11::testing
