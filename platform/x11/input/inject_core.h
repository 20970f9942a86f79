#pragma once
// What one InjectEvent becomes on X11, kept apart from XTest so tests drive it
// with plain values: the book of held keys and buttons, the remainders of
// relative motion and of the wheel, and the choice between a key and typed text.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/api/platform.h"

namespace sk::x11 {

struct XAction {
  enum Kind : std::uint8_t { MoveTo, MoveBy, Button, KeyCode, TypeChar };
  Kind kind = MoveTo;
  std::int32_t a = 0;  // MoveTo x, MoveBy dx, the X button, the keycode
  std::int32_t b = 0;  // MoveTo y, MoveBy dy
  bool down = false;   // Button and KeyCode
  char32_t ch = 0;     // TypeChar: pressed and released on a key lent that character

  friend bool operator==(const XAction&, const XAction&) = default;
};

// The keys and buttons injection holds down, and what is left to send.
struct InjectBook {
  std::set<Key> held_keys;
  std::set<MouseButton> held_buttons;
  std::set<Key> text_keys;  // keys whose last down was typed as text
  double move_rest_x = 0, move_rest_y = 0;
  float wheel_rest_x = 0, wheel_rest_y = 0;  // in wheel units, 120 a notch
};

// A level of a key: plain, Shift, the third level, or the third level with Shift.
struct KeyLevel {
  bool shift = false;
  bool third = false;

  friend bool operator==(const KeyLevel&, const KeyLevel&) = default;
};

// The key that types a character here, and what its level needs held.
struct TypedKey {
  int keycode = 0;
  bool shift = false;
  std::optional<int> third;  // the key that shifts to the third level, when the level needs it

  friend bool operator==(const TypedKey&, const TypedKey&) = default;
};

// What the injector asks of the local keyboard, in its current group with its
// locked modifiers (Caps Lock) counted.
struct LocalKeyboard {
  // The text the key of this keycode types here now at that level.
  std::function<std::optional<std::string>(int keycode, KeyLevel level)> text_of;
  // The key and level that type the character; none when no key does.
  std::function<std::optional<TypedKey>(char32_t c)> key_for;
  // Whether the key of this keycode shifts to the third level here.
  std::function<bool(int keycode)> third_level_shift;
  std::function<LockState()> locks;
};
class InjectCore {
 public:
  // Most wheel notches one event sends; beyond that the event is cut.
  static constexpr int kMaxNotches = 100;

  std::vector<XAction> apply(const InjectEvent& event, const LocalKeyboard& keyboard);
  const InjectBook& book() const { return book_; }

 private:
  void key(Key code, bool down, const std::optional<std::string>& text,
           const LocalKeyboard& keyboard, std::vector<XAction>& out);
  void type_text(const std::string& text, const LocalKeyboard& keyboard, std::vector<XAction>& out);
  void release_all(std::vector<XAction>& out);

  InjectBook book_;
};

// X buttons of the mouse buttons; none for Unknown.
std::optional<int> x_button_of(MouseButton button);

}  // namespace sk::x11
