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

namespace {
// An XTEST motion whose raw values are the new position was an absolute move.
bool xtest_moved_to(const RawMotion& m, CursorPoint at) {
  return m.xtest && m.vx && m.vy && std::fabs(*m.vx - at.x) < 0.5 && std::fabs(*m.vy - at.y) < 0.5;
}

// An XTEST step this short is taken for relative before the server is asked: were it
// a move to a place near the origin, the remote pointer would be off by this much
// until the rest of its way follows.
constexpr double kUnaskedXtestStep = 16;

bool short_step(const RawMotion& m) {
  return std::fabs(m.vx.value_or(0)) <= kUnaskedXtestStep &&
         std::fabs(m.vy.value_or(0)) <= kUnaskedXtestStep;
}
}  // namespace

MotionOutcome HookCore::on_motion(RawMotion m, const CursorOf& cursor_of) {
  auto cursor = [&]() -> std::optional<CursorPoint> {
    if (!m.cursor && cursor_of) m.cursor = cursor_of();
    return m.cursor;
  };
  MotionOutcome out;
  const bool away = shared_.pointer_away.load() || shared_.frozen.load();
  if (m.xtest && own_input()) {
    // Our own injected motion only tells where the pointer now is.
    store_last_position(cursor());
    return out;
  }
  if (away && park_ && !m.absolute_device && (!m.xtest || short_step(m)))
    return parked_motion(m, *park_, cursor);
  const std::optional<CursorPoint> known = cursor();
  if (!known) {
    store_last_position(std::nullopt);
    return out;
  }
  const CursorPoint at = *known;
  const bool absolute = m.absolute_device || xtest_moved_to(m, at);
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

// The parked pointer is put back after every motion, so it sits at the park: a
// relative motion is its raw movement and needs no question to the server before it
// goes out. XTEST carries relative and absolute moves alike, so its short steps are
// asked about afterwards, and one that was a move to a place gets the rest of its way
// then.
MotionOutcome HookCore::parked_motion(const RawMotion& m, CursorPoint park, const CursorOf& cursor) {
  MotionOutcome out;
  const CursorPoint d{m.vx.value_or(0), m.vy.value_or(0)};
  const bool moved = d.x != 0 || d.y != 0;
  store_last_position(park);
  if (moved) {
    out.warp_to = park;
    platform::deliver_input(slots_, {CapturedInput::Motion{park.x, park.y, d.x, d.y}});
  }
  if (!m.xtest) return out;
  const std::optional<CursorPoint> at = cursor();
  if (!at) return out;
  out.warp_to = *at != park ? std::optional(park) : std::nullopt;
  if (!xtest_moved_to(m, *at)) return out;
  const CursorPoint full = absolute_delta(park, *at);
  const CursorPoint rest{full.x - d.x, full.y - d.y};
  if (rest.x != 0 || rest.y != 0)
    platform::deliver_input(slots_, {CapturedInput::Motion{at->x, at->y, rest.x, rest.y}});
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
