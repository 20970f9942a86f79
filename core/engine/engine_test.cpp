// The engine's state, the local input step, the dispatcher, settings, hotkey
// actions, this computer's record and the input-state report.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/engine/engine.h"
#include "core/engine/test_support.h"
#include "core/hotkeys/labels.h"

namespace sk::engine {
namespace {

using namespace test;
using E = EngineEvent;
using M = protocol::Message;
using Kind = HotkeyAction::Kind;

M key_msg(Key k, bool down) { return M::Key{k, down, std::nullopt}; }

// This computer (Windows, one 1920x1080 screen) with peers placed to its right.
struct TwoRig : Rig {
  // The layout puts r's origin at x = 1920, where this computer's screen ends, so the two touch
  // along a full edge. A point on r is its own x plus 1920 in layout terms. The peer is connected
  // only after the base has built the state, and the cursor starts at (1000, 500), which tests
  // later read back as the home point.
  explicit TwoRig(EngineSettings settings = {}, Os peer_os = Os::Windows)
      : Rig(device("me", "Desk", Os::Windows, {mon(0, 0, 1920, 1080, true)}),
            layout_of({{"me", {0, 0}}, {"r", {1920, 0}}}), std::move(settings)) {
    set_peer_device(s, device("r", "Right", peer_os, {mon(0, 0, 1920, 1080, true)}));
    place(1000, 500);
  }
  // Goes straight to r without an edge push and drops the events, so a test sees only what its own
  // later steps produce.
  void cross() {
    go_to_computer(s, "r", Point{100, 100});
    away = true;
  }
};

EngineSettings with_hotkeys(std::vector<Hotkey> h) {
  EngineSettings s;
  s.hotkeys = std::move(h);
  return s;
}
// The first flag is Shift, which shift_esc further down turns on; the two that are true here are
// Ctrl and Alt.
constexpr Chord ctrl_alt(Key k) { return Chord{false, true, true, false, k}; }

// The layout passed in is empty, so both positions come from new_engine: this computer gets the
// origin, and the known but unplaced one goes against its right edge, 0 + 1920.
TEST(NewEngine, KnowsItselfAndPlacesTheUnplaced) {
  ManualClock clock;
  DeviceInfo other = device("o", "Other", Os::Linux, {mon(0, 0, 800, 600)});
  EngineState s = new_engine({}, device("me", "Desk", Os::Windows, {mon(0, 0, 1920, 1080)}), Layout{},
                             {{"o", other}}, clock);
  EXPECT_EQ(s.known.at("me").name, "Desk");
  EXPECT_EQ(s.pointer_holder, "me");
  EXPECT_EQ(s.layout.positions.at("me"), (RawOffset{0, 0}));
  EXPECT_EQ(s.layout.positions.at("o"), (RawOffset{1920, 0}));
  EXPECT_TRUE(s.mode.is_local());
}

TEST(GoTo, Cases) {
  TwoRig rig;
  EXPECT_EQ(go_to_computer(rig.s, "me", std::nullopt), Events{});  // home already
  EXPECT_EQ(go_to_computer(rig.s, "unknown", std::nullopt), Events{});
  Events ev = go_to_computer(rig.s, "r", std::nullopt);
  // The point is in r's own coordinates: 1920 / 2 and 1080 / 2. In layout terms the same spot is x
  // = 2880.
  EXPECT_EQ(sent_to(ev, "r").at(0), (M{M::Enter{960, 540, std::nullopt, 0}}));  // the primary screen's centre
  // Leaving home stores where the cursor stood, so that a later return can put it back there.
  EXPECT_EQ(rig.s.home_point, (Point{1000, 500}));
  EXPECT_EQ(go_to_computer(rig.s, "r", std::nullopt), Events{});  // already there
  Events home = go_to_computer(rig.s, "me", std::nullopt);
  EXPECT_EQ(sent_to(home, "r"), (std::vector<M>{M::Leave{}}));
  // 5 is the way of moving that the report words as "sent, not pushed"; 1 stands for the right
  // edge.
  EXPECT_EQ(rig.s.history.back().how, 5);

  // Two refusals that change nothing: sharing turned off, and a connected computer without a
  // position in the layout.
  TwoRig off;
  off.s.settings.enabled = false;
  EXPECT_EQ(go_to_computer(off.s, "r", std::nullopt), Events{});
  TwoRig unplaced;
  unplaced.s.layout.positions.erase("r");
  EXPECT_EQ(go_to_computer(unplaced.s, "r", std::nullopt), Events{});
}

TEST(Leave, ReleasesOnlyWhatWasPressedThere) {
  TwoRig rig;
  EXPECT_EQ(rig.step(button(MouseButton::Left, true)).answer, SwallowAnswer::Pass);  // pressed here
  rig.cross();
  rig.step(button(MouseButton::Right, true));  // pressed there
  rig.step(key(Key::ControlLeft, true));
  rig.step(key(Key::KeyA, true));
  Events ev;
  leave_peer(rig.s, "r", ev);
  // The ordinary key goes up before the modifier, then the button, and Leave comes last, so r gets
  // every release before it is told that the pointer has gone. The left button is missing because
  // its press never went to r.
  EXPECT_EQ(sent_to(ev, "r"), (std::vector<M>{key_msg(Key::KeyA, false), key_msg(Key::ControlLeft, false),
                                              M::MouseButton{MouseButton::Right, false}, M::Leave{}}));
  // buttons_down holds button codes, 0 for left and 1 for right. The left one stays because it is
  // still physically held and was pressed at this desk.
  EXPECT_TRUE(rig.s.buttons_down.contains(0));
  EXPECT_FALSE(rig.s.buttons_down.contains(1));

  TwoRig gone;
  gone.step(button(MouseButton::Left, true));
  gone.cross();
  gone.step(button(MouseButton::Right, true));
  // With the peer's record gone there is nobody to send releases to, so no events come out. The
  // button pressed there must still be forgotten, or it would count as held from then on.
  gone.s.peers.erase("r");
  Events none;
  leave_peer(gone.s, "r", none);
  EXPECT_EQ(none, Events{});
  EXPECT_EQ(gone.s.buttons_down, (CodeSet{0}));
}

TEST(ArriveHome, EventsAndHistoryRing) {
  TwoRig rig;
  rig.cross();
  Events ev;
  arrive_home(rig.s, 10, 20, 0, ev);
  // The whole list is compared, so the order counts too: peers hear who holds the pointer, the
  // away state ends, the cursor is placed, and the view is refreshed last.
  EXPECT_EQ(ev, (Events{E::ToAll{M::PointerAt{"me"}}, E::PointerAway{false}, E::WarpCursor{10, 20}, E::ViewChanged{}}));
  // Sixty more records run past the limit, so the history has to stop at kHistoryLimit instead of
  // growing.
  for (int i = 0; i < 60; ++i) record_transition(rig.s, InputTransition::simple(InputTransition::Kind::LetGo));
  EXPECT_EQ(rig.s.history.size(), kHistoryLimit);
}

TEST(InputStep, EngineClockNeverRunsBack) {
  TwoRig rig;
  input_step(rig.s, motion(1, 1, 0, 0), 5'000);
  std::uint64_t mono = rig.s.clock->second;
  // A time earlier than the last one adds nothing to the engine's clock, but it becomes the new
  // base. The next step at 4,100 therefore adds 4,100 - 4,000 = 100, and does not wait until 5,000
  // has been passed again.
  input_step(rig.s, motion(1, 1, 0, 0), 4'000);
  EXPECT_EQ(rig.s.clock->second, mono);
  input_step(rig.s, motion(1, 1, 0, 0), 4'100);
  EXPECT_EQ(rig.s.clock->second, mono + 100);
}

TEST(InputStep, BlackoutHoldsInputUntilTheEscapeChord) {
  // The chord needs Alt together with Ctrl or Meta, and the right Alt counts as well as the left.
  // One modifier alone leaves the black-out on.
  struct Case {
    std::vector<Key> held;
    bool ends;
  } cases[] = {{{Key::ControlLeft, Key::AltLeft}, true},
               {{Key::MetaLeft, Key::AltRight}, true},
               {{Key::AltLeft}, false},
               {{Key::ControlLeft}, false}};
  for (const auto& c : cases) {
    TwoRig rig;
    rig.press(Key::KeyB);  // pressed before the black-out: its release reaches the system
    rig.s.blacked_out = true;
    for (Key k : c.held) rig.press(k);
    EngineStep st = rig.press(Key::Escape);
    EXPECT_EQ(!rig.s.blacked_out, c.ends);
    // Compares two truths: the exact pair of events must appear when the chord matches, and must
    // not appear when it doesn't.
    EXPECT_EQ(st.events == (Events{E::EndBlackout{}, E::ViewChanged{}}), c.ends);
    if (c.ends) continue;
    EXPECT_EQ(rig.release(Key::KeyB).answer, SwallowAnswer::Pass);
    // This key went down during the black-out, so the system never saw the press and its release
    // is held back too. KeyB's release passes, since otherwise the system would keep that key
    // down.
    rig.press(Key::KeyC);
    EXPECT_EQ(rig.release(Key::KeyC).answer, SwallowAnswer::Swallow);
    EXPECT_EQ(rig.move(5, 5).answer, SwallowAnswer::Swallow);
  }
  // The chord is judged when Escape goes down, so modifiers that follow it don't complete it.
  TwoRig late;
  late.s.blacked_out = true;
  late.press(Key::Escape);
  late.press(Key::ControlLeft);
  late.press(Key::AltLeft);
  EXPECT_TRUE(late.s.blacked_out);
}

TEST(InputStep, MenuMaskOncePerHeldAlt) {
  TwoRig rig;
  rig.cross();
  // Away from home a press is normally swallowed, so the entry is put in by hand to stand for an
  // Alt that went down before the crossing.
  rig.s.keys_passed.insert(static_cast<std::uint8_t>(Key::AltLeft));  // its press reached this system
  // The system saw Alt go down but won't see KeyX. An Alt that goes down and up alone opens a
  // window's menu, so the answer asks for the mask key as well. One mask is enough for the whole
  // hold, so KeyY gets a plain swallow.
  EXPECT_EQ(rig.press(Key::KeyX).answer, SwallowAnswer::SwallowAndMask);
  EXPECT_EQ(rig.press(Key::KeyY).answer, SwallowAnswer::Swallow);
  EXPECT_EQ(rig.release(Key::AltLeft).answer, SwallowAnswer::Pass);
  // A new hold of Alt needs a mask of its own, which shows that the release above cleared the
  // earlier one.
  rig.s.keys_passed.insert(static_cast<std::uint8_t>(Key::AltLeft));
  EXPECT_EQ(rig.press(Key::KeyZ).answer, SwallowAnswer::SwallowAndMask);
}

TEST(InputStep, PressesThatReachedThisSystemReleaseHere) {
  TwoRig rig;
  EXPECT_EQ(rig.step(button(MouseButton::Left, true)).answer, SwallowAnswer::Pass);
  EXPECT_EQ(rig.press(Key::KeyQ).answer, SwallowAnswer::Pass);
  rig.cross();
  // The release follows its press and not the pointer: it passes here and sends nothing to r,
  // although the pointer is there. Without this the button would stay down on this system.
  EngineStep up = rig.step(button(MouseButton::Left, false));
  EXPECT_EQ(up.answer, SwallowAnswer::Pass);
  EXPECT_EQ(up.events, Events{});
  EXPECT_EQ(rig.release(Key::KeyQ).answer, SwallowAnswer::Pass);
}

TEST(Dispatcher, HotkeysBuiltInAndConfigured) {
  // Ctrl+Alt+End at home reaches the system as an ordinary key.
  TwoRig home;
  home.press(Key::ControlLeft);
  home.press(Key::AltLeft);
  EXPECT_EQ(home.press(Key::End).answer, SwallowAnswer::Pass);

  // Away, it sends Ctrl+Alt+Del; Shift+Ctrl+Alt+End does not match.
  TwoRig away;
  away.cross();
  away.press(Key::ControlLeft);
  away.press(Key::AltLeft);
  EngineStep cad = away.press(Key::End);
  // Either swallowing answer will do here; what matters is that End does not reach this system.
  EXPECT_NE(cad.answer, SwallowAnswer::Pass);
  // Two releases for the Ctrl and Alt already held on r, then six messages of the chord itself:
  // Ctrl, Alt and Delete, each down and up.
  EXPECT_EQ(sent_to(cad.events, "r").size(), 2u + 6u);
  away.release(Key::End);
  away.press(Key::ShiftLeft);
  // With Shift held too the chord doesn't match exactly, so End travels to r as an ordinary key
  // and is the last message sent.
  EXPECT_EQ(sent_to(away.press(Key::End).events, "r").back(), key_msg(Key::End, true));

  // A configured chord replaces the built-in one; its repeats and release do nothing.
  TwoRig mine(with_hotkeys({hotkey(ctrl_alt(Key::End), HotkeyAction::simple(Kind::pause))}));
  mine.cross();
  mine.press(Key::ControlLeft);
  mine.press(Key::AltLeft);
  EXPECT_EQ(mine.press(Key::End).events, (Events{E::SetSharing{false}}));
  // A second press with no release between is an auto-repeat. If it ran the action again, holding
  // the chord would keep asking for sharing to change.
  EngineStep repeat = mine.press(Key::End);
  EXPECT_EQ(repeat.answer, SwallowAnswer::Swallow);
  EXPECT_EQ(repeat.events, Events{});
  EXPECT_EQ(mine.release(Key::End).events, Events{});
}

// Ctrl+Alt+Esc, with or without Shift, is the way home before any hotkey: a list entry
// on it (an older settings file may hold one) never acts, away or at home.
TEST(Dispatcher, TheWayHomeComesBeforeTheList) {
  const Chord esc = ctrl_alt(Key::Escape);
  const Chord shift_esc{true, true, true, false, Key::Escape};
  struct Case {
    bool away;
    bool shift;
  } cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.away ? "away" : "home") + (c.shift ? ", Shift held" : ""));
    // Both forms are listed with the pause action, so a SetSharing event would show that a list
    // entry had acted.
    TwoRig rig(with_hotkeys({hotkey(esc, HotkeyAction::simple(Kind::pause)),
                             hotkey(shift_esc, HotkeyAction::simple(Kind::pause))}));
    if (c.away) rig.cross();
    rig.press(Key::ControlLeft);
    rig.press(Key::AltLeft);
    if (c.shift) rig.press(Key::ShiftLeft);
    EngineStep st = rig.press(Key::Escape);
    EXPECT_EQ(count_of<E::SetSharing>(st.events), 0);
    EXPECT_TRUE(rig.s.mode.is_local());
    if (c.away) {
      EXPECT_EQ(st.answer, SwallowAnswer::Swallow);
      // Searches the whole history, so the check doesn't depend on whether another record follows
      // the escape.
      EXPECT_TRUE(std::any_of(rig.s.history.begin(), rig.s.history.end(),
                              [](const InputTransition& t) { return t.kind == InputTransition::Kind::EscapedHome; }));
    } else {
      EXPECT_EQ(st.answer, SwallowAnswer::Pass);  // at home the chord is this computer's own
    }
  }
}

TEST(Dispatcher, SharingOff) {
  TwoRig rig(with_hotkeys({hotkey(ctrl_alt(Key::KeyP), HotkeyAction::simple(Kind::pause)),
                           hotkey(ctrl_alt(Key::KeyN), HotkeyAction::simple(Kind::next))}));
  rig.s.settings.enabled = false;
  rig.press(Key::ControlLeft);
  rig.press(Key::AltLeft);
  // While sharing is off the "next" chord is left to this system. The pause chord alone still
  // acts, and asks for sharing to be turned on.
  EXPECT_EQ(rig.press(Key::KeyN).answer, SwallowAnswer::Pass);
  EXPECT_EQ(rig.press(Key::KeyP).events, (Events{E::SetSharing{true}}));
  // From x = 1000 this runs far beyond the right edge at 1920, yet no crossing happens. The last
  // position still follows the cursor, so it is current when sharing returns.
  rig.move(5000, 0);
  EXPECT_TRUE(rig.s.mode.is_local());
  EXPECT_EQ(rig.s.last_pos, rig.cursor);
}

TEST(Dispatcher, LockKeys) {
  TwoRig rig;
  rig.press(Key::CapsLock);
  // caps_lock is optional: this checks that it holds no value, not that the lock is off. A press
  // can only flip a state that is known.
  EXPECT_FALSE(rig.s.caps_lock);  // unknown stays unknown
  rig.release(Key::CapsLock);
  rig.s.caps_lock = false;
  rig.press(Key::CapsLock);
  EXPECT_EQ(rig.s.caps_lock, true);
  rig.press(Key::CapsLock);  // an auto-repeat: already passed
  EXPECT_EQ(rig.s.caps_lock, true);
  rig.release(Key::CapsLock);

  // Away, Caps Lock toggles both sides.
  rig.cross();
  EngineStep st = rig.press(Key::CapsLock);
  // The press passes here and is also sent, so the lock changes on both computers and the known
  // state flips from true back to false.
  EXPECT_EQ(st.answer, SwallowAnswer::Pass);
  EXPECT_EQ(sent_to(st.events, "r"), (std::vector<M>{key_msg(Key::CapsLock, true)}));
  EXPECT_EQ(rig.s.caps_lock, false);
}

TEST(Dispatcher, ScrollLockLocksThePointerAway) {
  TwoRig rig;
  EXPECT_EQ(rig.press(Key::ScrollLock).answer, SwallowAnswer::Pass);
  rig.release(Key::ScrollLock);
  rig.cross();
  EngineStep lock = rig.press(Key::ScrollLock);
  // Away from home the key itself is the lock command, so it reaches neither this system nor r,
  // and its release sends nothing either.
  EXPECT_EQ(lock.answer, SwallowAnswer::Swallow);
  EXPECT_EQ(lock.events, Events{E::ViewChanged{}});
  EXPECT_EQ(rig.release(Key::ScrollLock).events, Events{});
  EXPECT_TRUE(rig.s.locked);
  // Locked with relative motion: a zero movement sends nothing but is swallowed.
  EngineStep zero = rig.move(0, 0);
  EXPECT_EQ(zero.answer, SwallowAnswer::Swallow);
  EXPECT_EQ(zero.events, Events{});
  EXPECT_EQ(sent_to(rig.move(3, -2).events, "r"), (std::vector<M>{M::MouseRelMove{3, -2, 0}}));
  // Unlocking after relative motion puts the pointer in the middle of its screens.
  EngineStep unlock = rig.press(Key::ScrollLock);
  EXPECT_EQ(sent_to(unlock.events, "r"), (std::vector<M>{M::MouseMove{960, 540, 0, 0}}));
  // mode.pos is kept in layout coordinates, while the message carries r's own: 960 there is 1920 +
  // 960 = 2880 here.
  EXPECT_EQ(rig.s.mode.pos, (Point{1920 + 960, 540}));
}

TEST(Dispatcher, StalePositionsAfterTheWarp) {
  TwoRig rig;
  rig.cross();
  Events ev;
  bring_pointer_home(rig.s, ev);
  Point placed = rig.s.warp_target;
  // A report far from the placed point is ignored for 250 ms.
  rig.step(motion(1500, 900, 1, 0));
  EXPECT_EQ(rig.s.last_pos, placed);
  // The second argument is the time that passes before the report. After 249 ms the old position
  // is still ignored; 2 ms more goes beyond the 250, and the report is accepted.
  rig.step(motion(1500, 900, 1, 0), 249);
  EXPECT_EQ(rig.s.last_pos, placed);
  rig.step(motion(1500, 900, 1, 0), 2);
  EXPECT_EQ(rig.s.last_pos, (Point{1500, 900}));
  // A report near the placed point settles at once.
  TwoRig near;
  near.cross();
  Events e2;
  bring_pointer_home(near.s, e2);
  // Five pixels from the placed point is near enough to count as the warp having arrived, so no
  // waiting time is needed.
  near.step(motion(near.s.warp_target.x + 5, near.s.warp_target.y, 1, 0));
  EXPECT_EQ(near.s.warp_state, 2);
}

TEST(Settings, ApplyAndLetGo) {
  TwoRig rig;
  // Settings equal to the present ones still refresh the view, but cause nothing else.
  EXPECT_EQ(apply_settings(rig.s, rig.s.settings), Events{E::ViewChanged{}});
  rig.cross();
  EngineSettings off = rig.s.settings;
  off.enabled = false;
  // Turning sharing off while away must first bring the pointer back: r gets Leave, and the away
  // state ends once.
  Events ev = apply_settings(rig.s, off);
  EXPECT_EQ(sent_to(ev, "r"), (std::vector<M>{M::Leave{}}));
  EXPECT_EQ(count_of<E::PointerAway>(ev), 1);
  EXPECT_EQ(ev.back(), E{E::ViewChanged{}});

  TwoRig held;
  held.press(Key::KeyQ);
  EXPECT_EQ(let_go_of_everything(held.s), Events{});
  EXPECT_EQ(held.s.history.back().kind, InputTransition::Kind::LetGo);
  held.cross();
  // Letting go emptied the record of keys that reached this system, so this release is treated
  // like any input while away. Without that call it would pass, as it does in
  // PressesThatReachedThisSystemReleaseHere.
  EXPECT_EQ(held.release(Key::KeyQ).answer, SwallowAnswer::Swallow);  // no longer known as passed
}

TEST(Hotkeys, NextGoesByNameThenHome) {
  Rig rig(device("me", "Desk", Os::Windows, {mon(0, 0, 100, 100, true)}), Layout{},
          with_hotkeys({hotkey(ctrl_alt(Key::KeyN), HotkeyAction::simple(Kind::next))}));
  // The peers connect out of name order, so the visits can't simply follow the order of arrival.
  // The layout starts empty, and set_peer_device has to place each one, since an unplaced computer
  // can't be entered.
  for (const char* name : {"beta", "Alpha", "gamma"})
    set_peer_device(rig.s, device(std::string("id-") + name, name, Os::Windows, {mon(0, 0, 100, 100)}));
  rig.press(Key::ControlLeft);
  rig.press(Key::AltLeft);
  std::vector<std::string> visited;
  for (int i = 0; i < 4; ++i) {
    rig.press(Key::KeyN);
    // The release is needed: without it the next press would count as an auto-repeat and the
    // pointer would not move on. Ctrl and Alt stay held all the time.
    rig.release(Key::KeyN);
    visited.push_back(rig.s.mode.is_local() ? "home" : rig.s.mode.target);
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"id-Alpha", "id-beta", "id-gamma", "home"}));
}

TEST(Hotkeys, DirectionProbesAlongTheEdge) {
  // A neighbour that touches only the lower fifth of the right edge.
  Rig rig(device("me", "Desk", Os::Windows, {mon(0, 0, 1920, 1080, true), mon(1920, 0, 1920, 1080)}),
          layout_of({{"me", {0, 0}}, {"r", {3840, 900}}}));
  set_peer_device(rig.s, device("r", "Right", Os::Windows, {mon(0, 0, 1000, 1000, true)}));
  Events ev;
  run_hotkey_action(rig.s, HotkeyAction::towards(Direction::right), ev);
  ASSERT_TRUE(rig.s.mode.targets("r"));
  // r covers y from 900 to 2000 less its last 100, so it shares only 900 to 1080 with this edge,
  // and a probe at mid-height, 540, would miss it. The entry at 126 on r is layout y 900 + 126 =
  // 1026, and 3841 - 3840 gives x = 1.
  EXPECT_EQ(sent_to(ev, "r").at(0), (M{M::Enter{1, 126, std::nullopt, 0}}));  // probe at x = 3841
  // Left from there: this computer lies to its left, so the pointer comes home at the home point.
  Events back;
  run_hotkey_action(rig.s, HotkeyAction::towards(Direction::left), back);
  EXPECT_TRUE(rig.s.mode.is_local());
  // The warp is the last event but one, because arrive_home ends with ViewChanged.
  EXPECT_EQ(back.at(back.size() - 2), (E{E::WarpCursor{rig.s.home_point.x, rig.s.home_point.y}}));
  EXPECT_EQ(rig.s.home_point, (Point{1920, 540}));  // the centre of this computer's screens
}

// A direction goes where pushing past that edge goes: a neighbour a few pixels beyond the
// edge is reached, as the crossing reaches it; one that lies off the corner is not.
TEST(Hotkeys, DirectionLandsAsTheEdgeCrossingDoes) {
  // This computer's right edge is at x = 100. An offset of 105 leaves a gap of 5 pixels, which is
  // bridged; 120 leaves 20, which is too far. At (101, 101) the gap is only 1, but r starts below
  // the screen's bottom at 100, so they share no height.
  struct Case {
    RawOffset at;
    bool reached;
  } cases[] = {{{105, 0}, true}, {{120, 0}, false}, {{101, 101}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.at.x) + "," + std::to_string(c.at.y));
    Rig rig(device("me", "Desk", Os::Windows, {mon(0, 0, 100, 100, true)}), layout_of({{"me", {0, 0}}, {"r", c.at}}));
    set_peer_device(rig.s, device("r", "Right", Os::Windows, {mon(0, 0, 100, 100, true)}));
    Events ev;
    run_hotkey_action(rig.s, HotkeyAction::towards(Direction::right), ev);
    EXPECT_EQ(rig.s.mode.targets("r"), c.reached);
  }
}

TEST(Hotkeys, LockAndCtrlAltDel) {
  TwoRig rig;
  EXPECT_EQ(set_locked(rig.s, true), Events{});  // home: nothing
  rig.cross();
  EXPECT_EQ(set_locked(rig.s, true), Events{E::ViewChanged{}});
  rig.press(Key::ShiftLeft);
  Events ev = send_ctrl_alt_del(rig.s, "r");
  // Shift goes up first, because r would otherwise see Ctrl+Alt+Shift+Del. The chord's own keys
  // then come up in the reverse of the order they went down.
  EXPECT_EQ(sent_to(ev, "r"),
            (std::vector<M>{key_msg(Key::ShiftLeft, false), key_msg(Key::ControlLeft, true), key_msg(Key::AltLeft, true),
                            key_msg(Key::Delete, true), key_msg(Key::Delete, false), key_msg(Key::AltLeft, false),
                            key_msg(Key::ControlLeft, false)}));
  // Shift stays known as held: it goes down with the next key.
  EXPECT_EQ(sent_to(rig.press(Key::KeyA).events, "r"),
            (std::vector<M>{key_msg(Key::ShiftLeft, true), key_msg(Key::KeyA, true)}));
  TwoRig off;
  off.s.settings.enabled = false;
  EXPECT_EQ(send_ctrl_alt_del(off.s, "r"), Events{});
}

TEST(LocalRecord, SettersAnnounceOnlyChanges) {
  TwoRig rig;
  EXPECT_EQ(set_local_name(rig.s, "Desk"), Events{});
  Events named = set_local_name(rig.s, "Study");
  // A new name gives three events, and the second saves the layout.
  ASSERT_EQ(named.size(), 3u);
  EXPECT_TRUE(named[1].is<E::SaveLayout>());
  // The local record is kept twice, as local and as this computer's entry in known. A setter has
  // to update both, or lookups by id would give old values.
  EXPECT_EQ(rig.s.known.at("me"), rig.s.local);
  Wake w1, w2;
  w2.wired = true;
  EXPECT_EQ(set_local_wake(rig.s, {w1, w2}).size(), 1u);
  EXPECT_EQ(set_local_wake(rig.s, {w2, w1}).size(), 1u);  // another order is a change
  EXPECT_EQ(set_local_wake(rig.s, {w2, w1}), Events{});
  // The level is still unknown, but a changed charging flag alone counts as a change.
  EXPECT_EQ(set_local_battery(rig.s, std::nullopt, true).size(), 2u);
  EXPECT_EQ(set_local_privacy(rig.s, false), Events{});
  EXPECT_EQ(set_local_privacy(rig.s, true).size(), 2u);
  EXPECT_EQ(rig.s.known.at("me"), rig.s.local);
}

TEST(LocalRecord, PendingAsksAndTheNudge) {
  TwoRig rig;
  rig.s.nudge = Nudge{"2 computers", 2, 1, 0.5, std::nullopt, false};
  // This nudge speaks for two computers and names no single id, so it does not depend on who is in
  // the list, only on the list not being empty.
  EXPECT_EQ(set_pending_asks(rig.s, {{"a", "A"}}), Events{});  // shorter, not empty: it survives
  EXPECT_EQ(set_pending_asks(rig.s, {}), Events{E::ViewChanged{}});
  rig.s.nudge = Nudge{"A", 1, 1, 0.5, "a", false};
  set_pending_asks(rig.s, {{"a", "A"}});
  // The nudge belongs to "a", so it goes as soon as "a" is no longer asking, even though the list
  // is not empty.
  EXPECT_EQ(set_pending_asks(rig.s, {{"b", "B"}}), Events{E::ViewChanged{}});
  EXPECT_EQ(confirm_nudge(rig.s, "b"), Events{});
  Events none;
  // With no nudge to take there are no events, but the push gathered so far is still reset.
  rig.s.push_total = 50;
  take_nudge(rig.s, none);
  EXPECT_EQ(none, Events{});
  EXPECT_EQ(rig.s.push_total, 0);
}

TEST(Report, FreshEngineGivesFourLines) {
  TwoRig rig;
  EXPECT_EQ(describe_input_state(rig.s, 0), (std::vector<std::string>{"Nothing yet.", "Now: the pointer is on Desk",
                                                                      "Held at this desk: nothing",
                                                                      "Buttons held: nothing"}));
}

TEST(Report, AgesTransitionsAndHeldKeys) {
  TwoRig rig;
  // Leaves one record in the history and asks for the report at 10,000,000 ms, so the first line
  // is that record with an age of 10,000,000 - ms.
  auto at = [&](std::uint64_t ms, InputTransition t) {
    rig.s.history.clear();
    t.at_ms = ms;
    rig.s.history.push_back(t);
    return describe_input_state(rig.s, 10'000'000).at(0);
  };
  auto moved = InputTransition::moved("me", "r", 1);
  // Ages are cut, not rounded: 59,999 ms is 59 s, and minutes start at exactly 60,000.
  EXPECT_EQ(at(10'000'000 - 59'999, moved), "59 s before  \u00b7  The pointer went from Desk to Right, across Desk's right edge");
  // An id that belongs to no known computer stands in for the name, cut from 14 characters to 10.
  EXPECT_EQ(at(10'000'000 - 60'000, InputTransition::moved("zzzzzzzzzzzzzz", "r", 5)),
            "1 min 0 s before  \u00b7  The pointer went from zzzzzzzzzz to Right, sent, not pushed");
  EXPECT_EQ(at(10'000'000 - 3'600'000, InputTransition::simple(InputTransition::Kind::EscapedHome)),
            "1 h 0 min before  \u00b7  Ctrl+Alt+Esc brought the pointer home");
  EXPECT_EQ(at(10'000'000 - 3'660'000, InputTransition::hotkey(ctrl_alt(Key::F12), HotkeyAction::driver(std::nullopt))),
            "1 h 1 min before  \u00b7  Hotkey Ctrl+Alt+F12: Stop being a screen");
  // This record is later than the report. Its age is held at 0, where a plain unsigned subtraction
  // would wrap to a huge number.
  EXPECT_EQ(at(20'000'000, InputTransition::simple(InputTransition::Kind::DriverEntered, "r")),
            "0 s before  \u00b7  Right took this computer's pointer");

  // Code 56 is shown by name, while 0 and 1 are only counted. The named keys come first and the
  // count follows.
  EXPECT_EQ(held_keys_text({56, 0, 1}), "ShiftLeft, 2 other keys");
  EXPECT_EQ(held_keys_text({0}), "1 other key");
  auto held = [](Key k) { return held_keys_text({static_cast<std::uint8_t>(k)}); };
  for (Key named : {Key::Escape, Key::NumLock, Key::PrintScreen, Key::MediaTrackPrevious})
    EXPECT_EQ(held(named), hotkeys::key_label(named)) << key_name(named);
  for (Key counted : {Key::Backspace, Key::Numpad0, Key::NumpadComma, Key::MediaStop})
    EXPECT_EQ(held(counted), "1 other key") << key_name(counted);
  rig.press(Key::ShiftLeft);  // a modifier that also reached this system is listed once
  rig.cross();
  rig.s.history.clear();
  std::vector<std::string> lines = describe_input_state(rig.s, 0);
  EXPECT_EQ(lines.at(1), "Now: the pointer is on Right");
  EXPECT_EQ(lines.at(2), "Held at this desk: ShiftLeft");
  // Shift went down before the crossing and was never sent to r, so it is held at this desk but
  // not there.
  EXPECT_EQ(lines.at(3), "Held on Right as sent: nothing");
}

}  // namespace
}  // namespace sk::engine

namespace sk::engine {
namespace {

using namespace test;
using E = EngineEvent;
using M = protocol::Message;

TEST(Enter, AComputerThatIsNotPlacedIsNotEnteredAndInputGoesOn) {
  Rig rig(device("me", "Desk", Os::Windows, {mon(0, 0, 1920, 1080, true)}), layout_of({{"me", {0, 0}}}));
  log::Capture logs("error");
  Events ev;
  // "ghost" is neither connected nor placed. The pointer must stay home, because an away state
  // with no computer behind it would swallow the input that follows.
  enter_peer(rig.s, "ghost", Point{1, 1}, true, 1, ev);
  EXPECT_EQ(ev, Events{});
  EXPECT_TRUE(rig.s.mode.is_local());
  EXPECT_EQ(rig.move(3, 3).answer, SwallowAnswer::Pass);
}

TEST(Picture, KeysGoToTheWatchedComputerUntilTheEscapeChord) {
  Rig rig(device("me", "Desk", Os::Windows, {mon(0, 0, 1920, 1080, true)}), layout_of({{"me", {0, 0}}}));
  set_peer_device(rig.s, device("w", "Watched", Os::Windows, {mon(0, 0, 800, 600, true)}));
  set_pointer_in_picture(rig.s, std::string("w"), true);
  EXPECT_EQ(sent_to(rig.press(Key::ControlLeft).events, "w"), (std::vector<M>{M::Key{Key::ControlLeft, true, std::nullopt}}));
  EXPECT_EQ(sent_to(rig.press(Key::KeyA).events, "w"), (std::vector<M>{M::Key{Key::KeyA, true, std::nullopt}}));
  // Scroll Lock is not passed on to the watched computer, unlike the two keys before it.
  EXPECT_EQ(rig.press(Key::ScrollLock).events, Events{});
  rig.press(Key::AltLeft);
  EngineStep esc = rig.press(Key::Escape);
  EXPECT_EQ(esc.answer, SwallowAnswer::Swallow);
  // Exactly three messages also means that Escape itself was not sent to the watched computer.
  EXPECT_EQ(sent_to(esc.events, "w").size(), 3u);  // KeyA, ControlLeft and AltLeft released there
  EXPECT_FALSE(rig.s.picture_peer);
  EXPECT_EQ(rig.s.history.back().kind, InputTransition::Kind::PictureEscaped);
  // The same picture is not taken up again by the same request.
  set_pointer_in_picture(rig.s, std::string("w"), true);
  EXPECT_FALSE(rig.s.picture_peer);
  EXPECT_EQ(describe_input_state(rig.s, rig.clock.system_ms()).front(),
            "0 s before  \u00b7  Ctrl+Alt+Esc took the keyboard back from Watched's picture");
}

}  // namespace
}  // namespace sk::engine
