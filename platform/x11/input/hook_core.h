#pragma once
// What the hooks thread decides, kept apart from Xlib so tests drive it with
// plain values: which raw events become CapturedInput, their deltas, the key
// text rules, which events are this program's own, and what the answers mean.

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/slots.h"
#include "platform/x11/shared_state.h"

namespace sk::x11 {

// One raw pointer motion as the server reported it.
struct RawMotion {
  std::optional<double> vx, vy;       // raw values of the x and y axes, when present
  bool xtest = false;                 // from an XTEST device
  bool absolute_device = false;       // the device reports positions, not movement
  // The pointer position once the event was applied, when known up front; otherwise
  // on_motion asks for it only when the reading needs it.
  std::optional<CursorPoint> cursor;
  // How far the server moved the pointer for a relative motion (after acceleration);
  // absent: as far as the raw values say.
  std::optional<CursorPoint> moved;
};

// What the hooks thread does after a motion.
struct MotionOutcome {
  std::optional<CursorPoint> warp_to;  // put the pointer back here
};

// What the hooks thread does after a key.
struct KeyOutcome {
  bool delivered = false;
  InputAnswer answer = InputAnswer::Pass;
  // The key was swallowed at home: grab it from now on so that it never reaches
  // the application in front.
  bool grab_from_now_on = false;
};

class HookCore {
 public:
  // Gives the text a key would type now, from the keyboard map and state.
  using TextOf = std::function<std::optional<std::string>(int keycode)>;
  // Asks the server where the pointer is now: a round trip.
  using CursorOf = std::function<std::optional<CursorPoint>()>;
  // Whether input that came after the motion being read had reached us by the time the
  // server answered: its answer is then where that later input took the pointer.
  using QueuedAfter = std::function<bool()>;

  HookCore(const platform::CallbackSlots& slots, SharedState& shared);

  void set_monitors(std::vector<RawRect> rects) { monitors_ = std::move(rects); }

  // The pointer is parked here while it is away or frozen.
  void park_at(std::optional<CursorPoint> at);

  MotionOutcome on_motion(RawMotion m, const CursorOf& cursor_of = {}, const QueuedAfter& queued_after = {});
  // A parked pointer is let wander a little and put back once input pauses: true
  // while it may be off the park or an XTEST step still waits to be checked.
  bool park_unsettled() const;
  // Checks the last unasked XTEST step and puts the pointer back on the park.
  MotionOutcome settle_park(const CursorOf& cursor_of);
  // Makes an outcome's put-back through warp, unless the pointer was let go or warped elsewhere
  // since it was decided: true when it was made.
  bool put_back(const MotionOutcome& out, const std::function<void(CursorPoint)>& warp);
  // X buttons 1-3 and 8-9 are buttons, 4-7 the wheel; others are not delivered.
  // Gives the answer, Pass when nothing was delivered.
  InputAnswer on_button(int x_button, bool down, bool xtest);
  // A modifier key that shifts the level or the group in this layout (AltGr) does
  // not count as the Control, Alt or Meta it sits on: what it makes is text.
  KeyOutcome on_key(int keycode, bool down, bool xtest, const TextOf& text_of,
                    bool level_shift = false);

  // How the last press of a grabbed key was answered: true to swallow it.
  bool swallow_grabbed(int keycode) const;

  // Every modifier still held, for the text rules.
  bool modifier_held(Key k) const { return held_mods_.test(modifier_bit(k)); }

 private:
  static int modifier_bit(Key k) { return static_cast<int>(k) - static_cast<int>(kFirstModifierKey); }
  std::optional<CursorPoint> take_last_position();
  void store_last_position(std::optional<CursorPoint> at);
  CursorPoint absolute_delta(CursorPoint from, CursorPoint to) const;
  MotionOutcome parked_motion(const RawMotion& m, CursorPoint park, const CursorOf& cursor);
  bool own_motion(const RawMotion& m);
  bool still_parked() const;
  bool own(XAction::Kind kind, int detail, bool down);
  CursorPoint on_desktop(CursorPoint p) const;
  bool text_allowed() const;

  const platform::CallbackSlots& slots_;
  SharedState& shared_;
  std::vector<RawRect> monitors_;
  std::optional<CursorPoint> park_;
  CursorPoint parked_at_{};  // where the parked pointer is by the steps since the park
  // The last XTEST step taken for relative while parked without asking the server,
  // which might have been a move to a place.
  struct Unasked {
    CursorPoint raw, from, delivered;
  };
  std::optional<Unasked> unasked_;
  std::bitset<8> held_mods_;
  std::bitset<8> level_shifts_;  // of the held modifiers, the ones that shift the level
  std::array<bool, 256> swallowed_{};  // by keycode: the last press was swallowed
};

}  // namespace sk::x11
