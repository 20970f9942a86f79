#include "platform/x11/input/hook_core.h"

#include <cmath>
#include <utility>

#include "platform/api/rules.h"
#include "platform/x11/input/keymap.h"
#include "platform/x11/input/keysym_text.h"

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

// Where the server keeps a pointer sent towards p: on the desktop's bounds.
CursorPoint HookCore::on_desktop(CursorPoint p) const {
  if (monitors_.empty()) return p;
  double left = monitors_[0].x, top = monitors_[0].y, right = left, bottom = top;
  for (const RawRect& r : monitors_) {
    left = std::fmin(left, r.x);
    top = std::fmin(top, r.y);
    right = std::fmax(right, double(r.x) + r.w - 1);
    bottom = std::fmax(bottom, double(r.y) + r.h - 1);
  }
  return {std::fmax(left, std::fmin(right, p.x)), std::fmax(top, std::fmin(bottom, p.y))};
}

namespace {
// Raw values that are the pointer's new position: an absolute XTEST move.
bool raw_is_place(CursorPoint raw, CursorPoint at) {
  return std::fabs(raw.x - at.x) < 0.5 && std::fabs(raw.y - at.y) < 0.5;
}

bool xtest_moved_to(const RawMotion& m, CursorPoint at) {
  return m.xtest && m.vx && m.vy && raw_is_place({*m.vx, *m.vy}, at);
}

// An XTEST step this short is taken for relative before the server is asked: were it
// a move to a place near the origin, the remote pointer would be off by this much
// until the rest of its way follows.
constexpr double kUnaskedXtestStep = 16;

bool short_step(const RawMotion& m) {
  return std::fabs(m.vx.value_or(0)) <= kUnaskedXtestStep &&
         std::fabs(m.vy.value_or(0)) <= kUnaskedXtestStep;
}

// How far a parked pointer may wander before it is put back at once; closer in,
// it goes back when input pauses. Putting it back after every step would cost the
// server a request per motion while the pointer is away.
constexpr double kParkSlack = 32;

OwnInputBook::Time now() { return std::chrono::steady_clock::now(); }
}  // namespace

void HookCore::park_at(std::optional<CursorPoint> at) {
  park_ = at;
  parked_at_ = at.value_or(CursorPoint{});
  unasked_.reset();
}

// The injector's own motion is not the user's; it only tells where the pointer is.
bool HookCore::own_motion(const RawMotion& m) {
  const double x = m.vx.value_or(0), y = m.vy.value_or(0);
  const std::optional<XAction> a = shared_.own.take(now(), [&](const XAction& a) {
    if (a.kind == XAction::MoveBy) return a.a == x && a.b == y;
    return a.kind == XAction::MoveTo && m.vx && m.vy && a.a == x && a.b == y;
  });
  if (!a) return false;
  std::lock_guard lock(shared_.warp_mu);
  auto& last = shared_.last_warp;
  if (a->kind == XAction::MoveTo)
    last = on_desktop({double(a->a), double(a->b)});
  else if (last)
    last = on_desktop({last->x + a->a, last->y + a->b});
  return true;
}

bool HookCore::own(XAction::Kind kind, int detail, bool down) {
  return shared_.own
      .take(now(), [&](const XAction& a) { return a.kind == kind && a.a == detail && a.down == down; })
      .has_value();
}

MotionOutcome HookCore::on_motion(RawMotion m, const CursorOf& cursor_of, const QueuedAfter& queued_after) {
  auto cursor = [&]() -> std::optional<CursorPoint> {
    if (!m.cursor && cursor_of) m.cursor = cursor_of();
    return m.cursor;
  };
  MotionOutcome out;
  const bool away = shared_.pointer_away.load() || shared_.frozen.load();
  if (m.xtest && own_motion(m)) return out;
  if (away && park_ && !m.absolute_device && (!m.xtest || short_step(m)))
    return parked_motion(m, *park_, cursor);
  const std::optional<CursorPoint> known = cursor();
  if (!known) {
    store_last_position(std::nullopt);
    return out;
  }
  CursorPoint at = *known;
  const bool absolute = m.absolute_device || xtest_moved_to(m, at);
  CursorPoint delta{};
  const std::optional<CursorPoint> last = take_last_position();
  if (absolute) {
    if (last) delta = absolute_delta(*last, at);
  } else {
    delta = {m.vx.value_or(0), m.vy.value_or(0)};
    // Behind the input, the server's answer is already where later motions took the
    // pointer; this one's place is the last place moved the way the server moved it.
    // Reported from the answer, each late step would be aimed from the end of the
    // whole run: at an edge the pointer would cross early and the rest of the run
    // would move it on over there.
    if (last && queued_after && queued_after()) {
      const CursorPoint moved = m.moved.value_or(delta);
      const CursorPoint next{last->x + moved.x, last->y + moved.y};
      if (platform::on_some_monitor(monitors_, static_cast<std::int64_t>(std::floor(next.x)),
                                    static_cast<std::int64_t>(std::floor(next.y))))
        at = next;
    }
  }
  const bool parked = away && park_;
  if (parked) {
    parked_at_ = *park_;
    unasked_.reset();
    store_last_position(park_);
  } else {
    store_last_position(at);
  }
  if (delta.x != 0 || delta.y != 0)
    platform::deliver_input(slots_, {CapturedInput::Motion{at.x, at.y, delta.x, delta.y}});
  if (parked && at != *park_) out.warp_to = park_;
  return out;
}

// A motion just delivered may have brought the pointer home, or a warp elsewhere moved it,
// before the hooks put it back: the park is then no place to put it.
bool HookCore::still_parked() const {
  return (shared_.pointer_away.load() || shared_.frozen.load()) && !shared_.repark.load();
}

bool HookCore::put_back(const MotionOutcome& out, const std::function<void(CursorPoint)>& warp) {
  if (!out.warp_to) return false;
  std::lock_guard lock(shared_.pointer_mu);
  if (!still_parked()) return false;
  warp(*out.warp_to);
  return true;
}

// A parked pointer sits at or near the park: a relative motion is its raw movement
// and goes out with the park as its place, without asking the server. XTEST carries
// relative and absolute moves alike, so its short steps are checked once input
// pauses, and one that was a move to a place gets the rest of its way then.
MotionOutcome HookCore::parked_motion(const RawMotion& m, CursorPoint park, const CursorOf& cursor) {
  const CursorPoint d{m.vx.value_or(0), m.vy.value_or(0)};
  store_last_position(park);
  if (d.x != 0 || d.y != 0)
    platform::deliver_input(slots_, {CapturedInput::Motion{park.x, park.y, d.x, d.y}});
  const CursorPoint from = parked_at_;
  const CursorPoint moved = m.moved.value_or(d);
  parked_at_ = on_desktop({from.x + moved.x, from.y + moved.y});
  if (m.xtest) unasked_ = Unasked{d, from};
  if ((std::fabs(parked_at_.x - park.x) > kParkSlack || std::fabs(parked_at_.y - park.y) > kParkSlack) &&
      still_parked())
    return settle_park(cursor);
  return {};
}

bool HookCore::park_unsettled() const {
  return park_ && (unasked_ || parked_at_ != *park_);
}

MotionOutcome HookCore::settle_park(const CursorOf& cursor_of) {
  MotionOutcome out;
  if (!park_) return out;
  const CursorPoint park = *park_;
  std::optional<CursorPoint> at = parked_at_;
  if (const std::optional<Unasked> u = std::exchange(unasked_, std::nullopt)) {
    at = cursor_of ? cursor_of() : std::nullopt;
    if (at && raw_is_place(u->raw, *at)) {
      const CursorPoint full = absolute_delta(u->from, *at);
      const CursorPoint rest{full.x - u->raw.x, full.y - u->raw.y};
      if (rest.x != 0 || rest.y != 0)
        platform::deliver_input(slots_, {CapturedInput::Motion{at->x, at->y, rest.x, rest.y}});
    }
  }
  parked_at_ = park;
  if (!at || *at != park) out.warp_to = park;
  return out;
}

InputAnswer HookCore::on_button(int x_button, bool down, bool xtest) {
  if (xtest && own(XAction::Button, x_button, down)) return InputAnswer::Pass;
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

// Control, Alt or Meta held as themselves make the key a shortcut, Control with Alt
// too: no X layout types through those two, its third and fifth levels and other
// groups having shift keys of their own (level_shifts_). Were the letter sent as
// text, a receiver whose key there makes another letter would type it bare.
bool HookCore::text_allowed() const {
  const std::bitset<8> as_themselves = held_mods_ & ~level_shifts_;
  for (Key k : {Key::ControlLeft, Key::ControlRight, Key::AltLeft, Key::AltRight, Key::MetaLeft,
                Key::MetaRight})
    if (as_themselves.test(modifier_bit(k))) return false;
  return true;
}

KeyOutcome HookCore::on_key(int keycode, bool down, bool xtest, const TextOf& text_of,
                            bool level_shift) {
  KeyOutcome out;
  const bool in_range = keycode >= 0 && keycode < 256;
  if (xtest && own(XAction::KeyCode, keycode, down)) {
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
  if (is_modifier_key(*key)) {
    held_mods_.set(modifier_bit(*key), down);
    level_shifts_.set(modifier_bit(*key), down && level_shift);
  }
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
