#include "platform/x11/hook_core.h"

#include <cmath>

#include "platform/api/rules.h"
#include "platform/x11/keymap.h"
#include "platform/x11/keysym_text.h"

namespace sk::x11 {

HookCore::HookCore(const platform::CallbackSlots& slots, SharedState& shared)
    : slots_(slots), shared_(shared) {}

std::optional<CursorPoint> HookCore::take_last_position() {
  std::lock_guard lock(shared_.warp_mu);
  return shared_.last_warp;
}

void HookCore::store_last_position(std::optional<CursorPoint> at) {
  std::lock_guard lock(shared_.warp_mu);
  shared_.last_warp = at;
}

// The movement from one position to the next; an axis pushed against the edge of
// the desktop grows by one step, so that a push at the edge still moves.
CursorPoint HookCore::absolute_delta(CursorPoint from, CursorPoint to) const {
  CursorPoint d{to.x - from.x, to.y - from.y};
  const auto tx = static_cast<std::int64_t>(std::floor(to.x));
  const auto ty = static_cast<std::int64_t>(std::floor(to.y));
  if (d.x != 0) {
    const int step = d.x > 0 ? 1 : -1;
    if (!platform::on_some_monitor(monitors_, tx + step, ty)) d.x += step;
  }
  if (d.y != 0) {
    const int step = d.y > 0 ? 1 : -1;
    if (!platform::on_some_monitor(monitors_, tx, ty + step)) d.y += step;
  }
  return d;
}

MotionOutcome HookCore::on_motion(const RawMotion& m) {
  MotionOutcome out;
  const bool away = shared_.pointer_away.load() || shared_.frozen.load();
  if (m.xtest && own_input()) {
    // Our own injected motion only tells where the pointer now is.
    store_last_position(m.cursor);
    return out;
  }
  if (!m.cursor) {
    store_last_position(std::nullopt);
    return out;
  }
  const CursorPoint at = *m.cursor;
  // An XTEST motion whose raw values are the new position was an absolute move.
  const bool absolute =
      m.absolute_device || (m.xtest && m.vx && m.vy && std::fabs(*m.vx - at.x) < 0.5 &&
                            std::fabs(*m.vy - at.y) < 0.5);
  CursorPoint delta{};
  const std::optional<CursorPoint> last = take_last_position();
  if (absolute) {
    if (last) delta = absolute_delta(*last, at);
  } else {
    delta = {m.vx.value_or(0), m.vy.value_or(0)};
  }
  if (away && park_) {
    if (at != *park_) out.warp_to = park_;
    store_last_position(park_);
  } else {
    store_last_position(at);
  }
  if (delta.x == 0 && delta.y == 0) return out;
  platform::deliver_input(slots_, {CapturedInput::Motion{at.x, at.y, delta.x, delta.y}});
  return out;
}

InputAnswer HookCore::on_button(int x_button, bool down, bool xtest) {
  if (xtest && own_input()) return InputAnswer::Pass;
  auto button = [&](MouseButton b) {
    return platform::deliver_input(slots_, {CapturedInput::Button{b, down}});
  };
  auto wheel = [&](float dx, float dy) {
    // One notch a press; the release carries nothing.
    if (!down) return InputAnswer::Pass;
    return platform::deliver_input(slots_, {CapturedInput::Wheel{dx, dy}});
  };
  switch (x_button) {
    case 1: return button(MouseButton::Left);
    case 2: return button(MouseButton::Middle);
    case 3: return button(MouseButton::Right);
    case 8: return button(MouseButton::Back);
    case 9: return button(MouseButton::Forward);
    case 4: return wheel(0, 1);
    case 5: return wheel(0, -1);
    case 6: return wheel(-1, 0);
    case 7: return wheel(1, 0);
    default: return InputAnswer::Pass;
  }
}

bool HookCore::text_allowed() const {
  const bool meta = modifier_held(Key::MetaLeft) || modifier_held(Key::MetaRight);
  const bool ctrl = modifier_held(Key::ControlLeft) || modifier_held(Key::ControlRight);
  const bool alt = modifier_held(Key::AltLeft) || modifier_held(Key::AltRight);
  return !meta && ctrl == alt;  // Control with Alt together still types, as AltGr does
}

KeyOutcome HookCore::on_key(int keycode, bool down, bool xtest, const TextOf& text_of) {
  KeyOutcome out;
  const bool in_range = keycode >= 0 && keycode < 256;
  if (xtest && own_input()) {
    if (in_range && down) swallowed_[keycode] = false;
    return out;
  }
  const std::optional<Key> key = key_from_keycode(keycode);
  if (!key) return out;
  CapturedInput::Key event{*key, down, std::nullopt};
  if (down && text_allowed() && text_of) {
    std::optional<std::string> text = text_of(keycode);
    if (text && usable_key_text(*text)) event.text = std::move(text);
  }
  out.delivered = true;
  out.answer = platform::deliver_input(slots_, {event});
  if (is_modifier_key(*key))
    held_mods_.set(static_cast<int>(*key) - static_cast<int>(kFirstModifierKey), down);
  const bool swallow = out.answer != InputAnswer::Pass;
  if (down) {
    swallowed_[keycode] = swallow;
    const bool home = !shared_.pointer_away.load() && !shared_.keys_away.load();
    out.grab_from_now_on = swallow && home;
  }
  return out;
}

bool HookCore::swallow_grabbed(int keycode) const {
  return keycode >= 0 && keycode < 256 && swallowed_[keycode];
}

}  // namespace sk::x11
