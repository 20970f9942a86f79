#pragma once
// A small X window of the journey's own, as an editor a person types into: it takes
// the keyboard focus of its display and keeps what its key presses type. Include after
// the project's headers: it brings Xlib.

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/x11_screen.h"

namespace sk::e2e {

class TextWindow {
 public:
  // Mapped on `display` and given the keyboard focus; null with `why` when it cannot be.
  static std::unique_ptr<TextWindow> open(const std::string& display, const std::string& title, std::string& why);
  ~TextWindow();
  TextWindow(const TextWindow&) = delete;
  TextWindow& operator=(const TextWindow&) = delete;

  // Whether it holds its display's keyboard focus now.
  bool focused();
  // The printable text its key presses typed so far.
  std::string text();
  // The keysym of every key press it got so far.
  std::vector<KeySym> keys();
  // Every key press so far as a shortcut reads it: the key's plain keysym and the
  // Shift, Control, Alt (Mod1) and Super (Mod4) held with it.
  struct Press {
    KeySym key;
    unsigned modifiers;
    bool operator==(const Press&) const = default;
  };
  std::vector<Press> presses();

 private:
  TextWindow(::Display* d, ::Window w) : d_(d), w_(w) {}
  void read();
  ::Display* d_;
  ::Window w_;
  std::string text_;
  std::vector<KeySym> keys_;
  std::vector<Press> presses_;
};

}  // namespace sk::e2e
