#include "platform/x11/input/inject_core.h"

#include <cmath>
#include <limits>

#include "core/base/text.h"
#include "platform/api/rules.h"
#include "platform/x11/input/keymap.h"

namespace sk::x11 {

namespace {

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// The whole part of a remainder, sent now; the fraction stays. A huge or
// non-finite remainder is never kept, so one bad event cannot poison the next.
std::int32_t take_whole(double& rest) {
  if (!std::isfinite(rest)) {
    rest = 0;
    return 0;
  }
  const double whole = std::trunc(rest);
  rest -= whole;
  return platform::round_to_i32(whole);
}

}  // namespace

std::optional<int> x_button_of(MouseButton button) {
  switch (button) {
    case MouseButton::Left: return 1;
    case MouseButton::Middle: return 2;
    case MouseButton::Right: return 3;
    case MouseButton::Back: return 8;
    case MouseButton::Forward: return 9;
    case MouseButton::Unknown: break;
  }
  return std::nullopt;
}

namespace {

bool is_shift(Key k) { return k == Key::ShiftLeft || k == Key::ShiftRight; }
bool is_control(Key k) { return k == Key::ControlLeft || k == Key::ControlRight; }
bool is_alt(Key k) { return k == Key::AltLeft || k == Key::AltRight; }
bool is_meta(Key k) { return k == Key::MetaLeft || k == Key::MetaRight; }

// The modifier keys held here, by what they do to a key: the ones that choose its
// level, and the rest, which make it a shortcut.
struct HeldModifiers {
  std::vector<int> shifts, thirds, others;
  bool control = false, alt = false, meta = false;
};

HeldModifiers held_modifiers(const std::set<Key>& held, const LocalKeyboard& keyboard) {
  HeldModifiers out;
  for (Key k : held) {
    if (!is_modifier_key(k)) continue;
    const std::optional<int> kc = keycode_from_key(k);
    if (!kc) continue;
    if (is_shift(k)) {
      out.shifts.push_back(*kc);
    } else if (keyboard.third_level_shift && keyboard.third_level_shift(*kc)) {
      out.thirds.push_back(*kc);
    } else {
      out.others.push_back(*kc);
      out.control |= is_control(k);
      out.alt |= is_alt(k);
      out.meta |= is_meta(k);
    }
  }
  return out;
}

}  // namespace

void InjectCore::key(Key code, bool down, const std::optional<std::string>& text,
                     const LocalKeyboard& keyboard, std::vector<XAction>& out) {
  const std::optional<int> keycode = keycode_from_key(code);
  if (!keycode) return;  // Fn and Unknown have no key here
  if (!down) {
    const bool typed = book_.text_keys.erase(code) > 0;
    const bool held = book_.held_keys.erase(code) > 0;
    // A key typed as text was never pressed here; any other up is sent, held or not.
    if (!typed || held) out.push_back({XAction::KeyCode, *keycode, 0, false});
    return;
  }
  if (text && !text->empty()) {
    const HeldModifiers mods = held_modifiers(book_.held_keys, keyboard);
    // Text comes with Control only beside Alt (Control and Alt as themselves, or the
    // Control a Windows AltGr adds); any other mix would make the character a shortcut.
    const bool as_shortcut = !mods.meta && mods.control == mods.alt;
    const KeyLevel level{!mods.shifts.empty(), !mods.thirds.empty()};
    const std::optional<std::string> here =
        as_shortcut && keyboard.text_of ? keyboard.text_of(*keycode, level) : std::nullopt;
    if (!here || *here != *text) {
      // This keyboard makes something else with that key: type the text itself.
      book_.text_keys.insert(code);
      type_text(*text, keyboard, out);
      return;
    }
  }
  book_.held_keys.insert(code);
  out.push_back({XAction::KeyCode, *keycode, 0, true});
}

// Each character on the key and level that make it here, whatever is held: the
// held modifiers its level must not have are let go for that one press and pressed
// again after it, and the ones it needs are pressed and let go around it.
void InjectCore::type_text(const std::string& text, const LocalKeyboard& keyboard,
                           std::vector<XAction>& out) {
  const HeldModifiers mods = held_modifiers(book_.held_keys, keyboard);
  const int shift_key = *keycode_from_key(Key::ShiftLeft);
  auto send = [&](int kc, bool down) { out.push_back({XAction::KeyCode, kc, 0, down}); };
  for (char32_t c : text::Scalars(text)) {
    const std::optional<TypedKey> typed = keyboard.key_for ? keyboard.key_for(c) : std::nullopt;
    std::vector<int> let_go = mods.others, pressed;
    if (typed && typed->shift) {
      if (mods.shifts.empty()) pressed.push_back(shift_key);
    } else {
      let_go.insert(let_go.end(), mods.shifts.begin(), mods.shifts.end());
    }
    if (typed && typed->third) {
      if (mods.thirds.empty()) pressed.push_back(*typed->third);
    } else {
      let_go.insert(let_go.end(), mods.thirds.begin(), mods.thirds.end());
    }
    for (int kc : let_go) send(kc, false);
    for (int kc : pressed) send(kc, true);
    if (typed) {
      send(typed->keycode, true);
      send(typed->keycode, false);
    } else {
      out.push_back({XAction::TypeChar, 0, 0, false, c});  // no key makes it: one is lent
    }
    for (auto kc = pressed.rbegin(); kc != pressed.rend(); ++kc) send(*kc, false);
    for (int kc : let_go) send(kc, true);
  }
}

void InjectCore::release_all(std::vector<XAction>& out) {
  book_.text_keys.clear();
  const std::set<Key> keys = std::exchange(book_.held_keys, {});
  const std::set<MouseButton> buttons = std::exchange(book_.held_buttons, {});
  for (Key k : keys)
    if (const auto kc = keycode_from_key(k)) out.push_back({XAction::KeyCode, *kc, 0, false});
  for (MouseButton b : buttons)
    if (const auto xb = x_button_of(b)) out.push_back({XAction::Button, *xb, 0, false});
}

std::vector<XAction> InjectCore::apply(const InjectEvent& event, const LocalKeyboard& keyboard) {
  std::vector<XAction> out;
  std::visit(
      Overloaded{
          [&](const InjectEvent::MouseMove& m) {
            // A point that is not a number has no place to go; far points are held
            // at the range's end and the server keeps the pointer on screen.
            if (std::isnan(m.x) || std::isnan(m.y)) return;
            out.push_back({XAction::MoveTo, platform::round_to_i32(m.x),
                           platform::round_to_i32(m.y)});
          },
          [&](const InjectEvent::MouseRelMove& m) {
            if (!std::isfinite(m.dx) || !std::isfinite(m.dy)) return;
            book_.move_rest_x += m.dx;
            book_.move_rest_y += m.dy;
            const std::int32_t tx = take_whole(book_.move_rest_x);
            const std::int32_t ty = take_whole(book_.move_rest_y);
            if (tx != 0 || ty != 0) out.push_back({XAction::MoveBy, tx, ty});
          },
          [&](const InjectEvent::MouseButton& m) {
            const std::optional<int> xb = x_button_of(m.button);
            if (!xb) return;
            if (m.down)
              book_.held_buttons.insert(m.button);
            else
              book_.held_buttons.erase(m.button);
            out.push_back({XAction::Button, *xb, 0, m.down});
          },
          [&](const InjectEvent::MouseWheel& m) {
            if (!std::isfinite(m.dx) || !std::isfinite(m.dy)) return;
            auto notches = [](float& rest, float steps) {
              double units = double(rest) + double(steps) * 120.0;
              const double whole = std::trunc(units / 120.0);
              units -= whole * 120.0;
              rest = static_cast<float>(units);
              return static_cast<int>(std::fmax(-kMaxNotches, std::fmin(kMaxNotches, whole)));
            };
            const int vertical = notches(book_.wheel_rest_y, m.dy);
            const int horizontal = notches(book_.wheel_rest_x, m.dx);
            // Away from the user is button 4, towards 5; left 6, right 7.
            for (int i = 0; i < std::abs(vertical); ++i) {
              const int b = vertical > 0 ? 4 : 5;
              out.push_back({XAction::Button, b, 0, true});
              out.push_back({XAction::Button, b, 0, false});
            }
            for (int i = 0; i < std::abs(horizontal); ++i) {
              const int b = horizontal > 0 ? 7 : 6;
              out.push_back({XAction::Button, b, 0, true});
              out.push_back({XAction::Button, b, 0, false});
            }
          },
          [&](const InjectEvent::Key& k) { key(k.code, k.down, k.text, keyboard, out); },
          [&](const InjectEvent::ShowApps&) {
            key(Key::MetaLeft, true, std::nullopt, keyboard, out);
            key(Key::MetaLeft, false, std::nullopt, keyboard, out);
          },
          [&](const InjectEvent::RaiseWindow&) {
            // The platform object asks the window manager; nothing is typed for it.
          },
          [&](const InjectEvent::SyncLocks& s) {
            const LockState now = keyboard.locks ? keyboard.locks() : LockState{};
            if (s.locks.caps && *s.locks.caps != now.caps) {
              key(Key::CapsLock, true, std::nullopt, keyboard, out);
              key(Key::CapsLock, false, std::nullopt, keyboard, out);
            }
            if (s.locks.num && *s.locks.num != now.num) {
              key(Key::NumLock, true, std::nullopt, keyboard, out);
              key(Key::NumLock, false, std::nullopt, keyboard, out);
            }
          },
          [&](const InjectEvent::ReleaseAll&) { release_all(out); },
      },
      event.event);
  return out;
}

}  // namespace sk::x11
