#include "platform/windows/input/hook_core.h"

#include <cstring>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "platform/windows/input/inject_core.h"
#include "platform/windows/base/win32_values.h"

namespace sk::windows {
namespace {

namespace w = win32;

struct FakeSystem : HookSystem {
  std::map<std::uint32_t, std::uint32_t> vk_to_vsc_ex;
  std::map<std::uint32_t, std::string> text_by_vk;  // what ToUnicodeEx types
  std::map<std::uint32_t, bool> down;
  std::vector<std::uint32_t> text_flags;
  std::optional<HookFlags::Point> cursor = HookFlags::Point{100, 100};
  HookFlags::Point screen_max{1919, 1079};
  bool elevated = false, reinstall_ok = true;
  int raw_mouse_registrations = 0, raw_keyboard_registrations = 0;
  std::vector<Hook> reinstalls;

  std::uint32_t map_virtual_key(std::uint32_t code, std::uint32_t kind) override {
    if (kind != w::kMapVkToVscEx) return 0x39;
    auto it = vk_to_vsc_ex.find(code);
    return it == vk_to_vsc_ex.end() ? 0 : it->second;
  }
  bool async_key_down(std::uint32_t vk) override { return down[vk]; }
  bool caps_toggled() override { return false; }
  KeyText key_text(std::uint32_t vk, std::uint32_t, const std::array<std::uint8_t, 256>&,
                   std::uint32_t flags) override {
    text_flags.push_back(flags);
    auto it = text_by_vk.find(vk);
    if (it == text_by_vk.end()) return {};
    return {it->second, 1};
  }
  std::optional<HookFlags::Point> cursor_position() override { return cursor; }
  bool on_a_monitor(HookFlags::Point p) override {
    return p.x >= 0 && p.y >= 0 && p.x <= screen_max.x && p.y <= screen_max.y;
  }
  bool elevated_under_cursor() override { return elevated; }
  bool elevated_in_front() override { return elevated; }
  bool register_raw_mouse() override { return ++raw_mouse_registrations, true; }
  bool register_raw_keyboard() override { return ++raw_keyboard_registrations, true; }
  bool reinstall_hook(Hook hook) override { return reinstalls.push_back(hook), reinstall_ok; }
};

struct HookTest : ::testing::Test {
  platform::CallbackSlots slots;
  HookFlags flags;
  FakeSystem system;
  HookCore core{slots, flags, system};
  std::vector<CapturedInput> seen;
  std::vector<std::uint8_t> system_events;
  InputAnswer answer = InputAnswer::Pass;

  void SetUp() override {
    ASSERT_TRUE(slots.input.set([this](const CapturedInput& i) {
      seen.push_back(i);
      return answer;
    }));
    ASSERT_TRUE(slots.system_event.set([this](std::uint8_t k) { system_events.push_back(k); }));
  }
  HookAnswer key(std::uint32_t vk, std::uint32_t scan, bool down, std::uint32_t flags_ = 0,
                 std::uintptr_t extra = 0) {
    return core.on_key({down ? w::kWmKeyDown : w::kWmKeyUp, vk, scan, flags_, extra});
  }
  const CapturedInput::Key& last_key() { return std::get<CapturedInput::Key>(seen.back().event); }
};

TEST_F(HookTest, OwnInputPassesUntouched) {
  EXPECT_FALSE(core.on_mouse({w::kWmLButtonDown, 0, w::kLlmhfInjected, kInjectionMarker}).swallow);
  flags.pointer_away = true;
  EXPECT_FALSE(core.on_mouse({w::kWmMouseMove, 0, w::kLlmhfInjected, 0}).swallow);
  answer = InputAnswer::Swallow;
  EXPECT_FALSE(key(w::kVkLShift, 0x2A, true, w::kLlkhfInjected, kInjectionMarker).swallow);
  core.on_raw(RawKeyboard{true, 0x2A, w::kRiKeyBreak, kInjectionMarker});
  core.on_raw(RawMouse{true, 0, 5, 5, kInjectionMarker});
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(flags.mouse_hook_heard || flags.keyboard_hook_heard || flags.raw_keyboard_heard);
  EXPECT_TRUE(flags.raw_keyboard_seen);
  // Our own absolute move only tells where the cursor now is.
  system.cursor = HookFlags::Point{640, 360};
  core.on_raw(RawMouse{false, w::kMouseMoveAbsolute, 0, 0, kInjectionMarker});
  EXPECT_EQ(flags.last_warp, (HookFlags::Point{640, 360}));
  EXPECT_TRUE(seen.empty());
}

TEST_F(HookTest, MouseMovesAreHeldWhileAwayAndNeverDelivered) {
  EXPECT_FALSE(core.on_mouse({w::kWmMouseMove, 0, 0, 0}).swallow);
  flags.pointer_frozen = true;
  EXPECT_TRUE(core.on_mouse({w::kWmMouseMove, 0, 0, 0}).swallow);
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(flags.mouse_hook_moved);
}

TEST_F(HookTest, ButtonsAndWheel) {
  struct Case {
    std::uint32_t message, data;
    CapturedInput want;
  } cases[] = {
      {w::kWmLButtonDown, 0, {CapturedInput::Button{MouseButton::Left, true}}},
      {w::kWmRButtonUp, 0, {CapturedInput::Button{MouseButton::Right, false}}},
      {w::kWmMButtonDown, 0, {CapturedInput::Button{MouseButton::Middle, true}}},
      {w::kWmXButtonDown, 1u << 16, {CapturedInput::Button{MouseButton::Back, true}}},
      {w::kWmXButtonUp, 2u << 16, {CapturedInput::Button{MouseButton::Forward, false}}},
      {w::kWmMouseWheel, 120u << 16, {CapturedInput::Wheel{0, 1.0f}}},
      {w::kWmMouseWheel, 30u << 16, {CapturedInput::Wheel{0, 0.25f}}},
      {w::kWmMouseHWheel, static_cast<std::uint32_t>(-120) << 16, {CapturedInput::Wheel{-1.0f, 0}}},
  };
  for (const auto& c : cases) {
    seen.clear();
    core.on_mouse({c.message, c.data, 0, 0});
    ASSERT_EQ(seen.size(), 1u) << c.message;
    EXPECT_EQ(seen[0], c.want) << c.message;
  }
  seen.clear();
  core.on_mouse({0x0203 /* WM_LBUTTONDBLCLK */, 0, 0, 0});
  EXPECT_TRUE(seen.empty());
  answer = InputAnswer::Swallow;
  EXPECT_TRUE(core.on_mouse({w::kWmLButtonDown, 0, 0, 0}).swallow);
  answer = InputAnswer::SwallowAndMask;  // the mouse swallows only on 1
  EXPECT_FALSE(core.on_mouse({w::kWmLButtonDown, 0, 0, 0}).swallow);
}

TEST_F(HookTest, KeysByScanCode) {
  system.vk_to_vsc_ex[w::kVkPause] = 0xE11D;
  system.vk_to_vsc_ex[0x2E] = 0xE053;  // VK_DELETE
  struct Case {
    std::uint32_t vk, scan, flags;
    std::optional<Key> want;
  } cases[] = {
      {'Q', 0x10, 0, Key::KeyQ},
      {w::kVkLWin, 0x5B, 0, Key::MetaLeft},  // unextended 0x5B
      {w::kVkRControl, 0x1D, w::kLlkhfExtended, Key::ControlRight},
      {w::kVkPause, 0, 0, Key::Pause},
      {0x2E, 0, 0, Key::Delete},
      {w::kVkPacket, 0x10, 0, std::nullopt},
      {0x07, 0x7F, 0, std::nullopt},  // no row
      {0x07, 0, 0, std::nullopt},     // maps to nothing
  };
  for (const auto& c : cases) {
    seen.clear();
    EXPECT_FALSE(key(c.vk, c.scan, true, c.flags).swallow);
    if (!c.want) {
      EXPECT_TRUE(seen.empty()) << c.vk;
      continue;
    }
    ASSERT_EQ(seen.size(), 1u) << c.vk;
    EXPECT_EQ(last_key().code, *c.want);
  }
}

TEST_F(HookTest, TextRules) {
  system.text_by_vk = {{'A', "a"}, {0x0D, "\r"}};
  key('A', 0x1E, true);
  EXPECT_EQ(last_key().text, "a");
  EXPECT_EQ(system.text_flags.back(), 4u);  // keyboard state left alone at home
  key('A', 0x1E, false);
  EXPECT_EQ(last_key().text, std::nullopt);  // ups carry none
  EXPECT_EQ(key_text_of_units(u"\r", 1), std::nullopt);  // Enter: a control character
  EXPECT_EQ(key_text_of_units(u"\xD83D", 1), "\xEF\xBF\xBD");
  EXPECT_EQ(key_text_of_units(u"ab", -1), std::nullopt);

  key(w::kVkLControl, 0x1D, true);  // passed on, so held only while the system says so
  key('A', 0x1E, true);
  EXPECT_EQ(last_key().text, "a");
  system.down[w::kVkLControl] = true;  // Ctrl alone: no text
  key('A', 0x1E, true);
  EXPECT_EQ(last_key().text, std::nullopt);
  key(w::kVkRMenu, 0x38, true, w::kLlkhfExtended);  // with Alt too, as AltGr: text
  system.down[w::kVkRMenu] = true;
  key('A', 0x1E, true);
  EXPECT_EQ(last_key().text, "a");
  key(w::kVkLControl, 0x1D, false);
  key(w::kVkRMenu, 0x38, false, w::kLlkhfExtended);
  answer = InputAnswer::Swallow;
  key(w::kVkLWin, 0x5B, true, w::kLlkhfExtended);  // a swallowed Windows key still counts
  key('A', 0x1E, true);
  EXPECT_EQ(last_key().text, std::nullopt);

  answer = InputAnswer::Pass;
  key(w::kVkLWin, 0x5B, false, w::kLlkhfExtended);
  flags.keys_away = true;
  key('A', 0x1E, true);
  EXPECT_EQ(system.text_flags.back(), 0u);  // away: the dead-key state is followed
}

TEST_F(HookTest, AnswerTwoMasksTheKey) {
  answer = InputAnswer::SwallowAndMask;
  const HookAnswer a = key(w::kVkLMenu, 0x38, true);
  EXPECT_TRUE(a.swallow);
  EXPECT_TRUE(a.mask_tap);
}

TEST_F(HookTest, RawMotion) {
  system.cursor = HookFlags::Point{10, 20};
  core.on_raw(RawMouse{true, 0, 0, 0, 0});  // (0, 0): nothing
  EXPECT_TRUE(seen.empty());
  core.on_raw(RawMouse{true, 0, 3, -4, 0});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (CapturedInput{CapturedInput::Motion{10, 20, 3, -4}}));
  EXPECT_TRUE(flags.raw_mouse_hardware);
  system.cursor.reset();
  core.on_raw(RawMouse{true, 0, 3, -4, 0});
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(HookTest, AbsoluteRawMotionGrowsAtTheOuterEdge) {
  system.cursor = HookFlags::Point{1900, 500};
  core.on_raw(RawMouse{false, w::kMouseMoveAbsolute, 0, 0, 0});  // the first only sets the start
  EXPECT_TRUE(seen.empty());
  system.cursor = HookFlags::Point{1919, 505};
  core.on_raw(RawMouse{false, w::kMouseMoveAbsolute, 0, 0, 0});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (CapturedInput{CapturedInput::Motion{1919, 505, 20, 5}}));
}

TEST_F(HookTest, UnheardModifierReleaseIsLetGoAtTheSecondTick) {
  flags.raw_keyboard_seen = flags.raw_mouse_seen = true;
  key(w::kVkLShift, 0x2A, true);
  core.on_raw(RawKeyboard{true, 0x2A, w::kRiKeyBreak, 0});
  seen.clear();
  flags.keyboard_hook_heard = true;  // keep the hook healthy
  core.on_timer();
  EXPECT_TRUE(seen.empty());
  flags.keyboard_hook_heard = true;
  core.on_timer();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (CapturedInput{CapturedInput::Key{Key::ShiftLeft, false, std::nullopt}}));
  flags.keyboard_hook_heard = true;
  core.on_timer();
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(HookTest, RawInputIsReclaimedWhenTheHookHearsWhatItDoesNot) {
  core.on_timer();  // raw input never seen yet: registered again at every tick
  EXPECT_EQ(system.raw_mouse_registrations, 1);
  EXPECT_EQ(system.raw_keyboard_registrations, 1);
  flags.raw_mouse_seen = flags.raw_keyboard_seen = true;
  flags.raw_mouse_moved = true;
  flags.mouse_hook_moved = true;
  core.on_timer();  // both heard it
  EXPECT_EQ(system.raw_mouse_registrations, 1);
  flags.mouse_hook_moved = true;
  flags.keyboard_hook_heard = true;
  core.on_timer();  // only the hooks did
  EXPECT_EQ(system.raw_mouse_registrations, 2);
  EXPECT_EQ(system.raw_keyboard_registrations, 2);
}

TEST_F(HookTest, HookBackoffDoublesUpToSixtyFour) {
  flags.raw_keyboard_seen = flags.raw_mouse_seen = true;
  std::vector<std::uint32_t> periods;
  for (int tick = 0; tick < 400; ++tick) {
    flags.raw_mouse_hardware = true;  // raw input hears a device, the hook nothing
    core.on_timer();
    if (system.reinstalls.size() > periods.size()) periods.push_back(core.mouse_health().backoff_period);
  }
  ASSERT_GE(periods.size(), 7u);
  EXPECT_EQ(std::vector<std::uint32_t>(periods.begin(), periods.begin() + 7),
            (std::vector<std::uint32_t>{2, 4, 8, 16, 32, 64, 64}));
  flags.mouse_hook_heard = true;
  core.on_timer();
  EXPECT_EQ(core.mouse_health().backoff_period, 0u);
  // An elevated window under the cursor is no miss.
  system.elevated = true;
  system.reinstalls.clear();
  for (int tick = 0; tick < 10; ++tick) {
    flags.raw_mouse_hardware = true;
    core.on_timer();
  }
  EXPECT_TRUE(system.reinstalls.empty());
}

TEST_F(HookTest, ReinstalledKeyboardHookLetsGoAtOnce) {
  flags.raw_keyboard_seen = flags.raw_mouse_seen = true;
  key(w::kVkLControl, 0x1D, true);
  core.on_raw(RawKeyboard{true, 0x1D, w::kRiKeyBreak, 0});
  seen.clear();
  flags.keyboard_hook_heard = false;
  for (int tick = 0; tick < 2 && seen.empty(); ++tick) {
    flags.raw_keyboard_hardware = true;
    core.on_timer();
  }
  ASSERT_EQ(system.reinstalls.size(), 1u);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (CapturedInput{CapturedInput::Key{Key::ControlLeft, false, std::nullopt}}));
}

TEST_F(HookTest, DesktopSwitchForgetsModifiers) {
  flags.raw_keyboard_seen = flags.raw_mouse_seen = true;
  key(w::kVkLShift, 0x2A, true);
  core.on_raw(RawKeyboard{true, 0x2A, w::kRiKeyBreak, 0});
  core.on_desktop_switch();
  EXPECT_EQ(system_events, std::vector<std::uint8_t>{2});
  seen.clear();
  for (int i = 0; i < 3; ++i) {
    flags.keyboard_hook_heard = true;
    core.on_timer();
  }
  EXPECT_TRUE(seen.empty());
}

// What the callback throws is left to the hook procedure's guard, which names the hook
// and lets the event by; the core goes on with the next event.
TEST_F(HookTest, ThrowingCallbackIsLeftToTheHooksGuard) {
  platform::CallbackSlots other;
  bool throws = true;
  ASSERT_TRUE(other.input.set([&](const CapturedInput&) -> InputAnswer {
    if (throws) throw std::runtime_error("boom");
    return InputAnswer::Swallow;
  }));
  HookCore c(other, flags, system);
  EXPECT_THROW(c.on_mouse({w::kWmLButtonDown, 0, 0, 0}), std::runtime_error);
  EXPECT_THROW(c.on_key({w::kWmKeyDown, w::kVkLShift, 0x2A, 0, 0}), std::runtime_error);
  throws = false;
  EXPECT_TRUE(c.on_mouse({w::kWmLButtonUp, 0, 0, 0}).swallow);
  EXPECT_TRUE(c.on_key({w::kWmKeyUp, w::kVkLShift, 0x2A, 0, 0}).swallow);
}

TEST(RawInput, ParsesRecordsAndRefusesGarbage) {
  std::array<std::uint8_t, 48> rec{};
  const std::uint32_t type = w::kRimTypeMouse, size = 48;
  const std::uint64_t device = 0x1234;
  const std::int32_t x = -7, y = 9;
  const std::uint32_t extra = kInjectionMarker;
  std::memcpy(&rec[0], &type, 4);
  std::memcpy(&rec[4], &size, 4);
  std::memcpy(&rec[8], &device, 8);
  std::memcpy(&rec[24 + 12], &x, 4);
  std::memcpy(&rec[24 + 16], &y, 4);
  std::memcpy(&rec[24 + 20], &extra, 4);
  const auto m = parse_raw_input(rec);
  ASSERT_TRUE(m && std::holds_alternative<RawMouse>(*m));
  const auto& mouse = std::get<RawMouse>(*m);
  EXPECT_TRUE(mouse.device);
  EXPECT_EQ(mouse.last_x, -7);
  EXPECT_EQ(mouse.last_y, 9);
  EXPECT_EQ(mouse.extra_info, kInjectionMarker);

  EXPECT_FALSE(parse_raw_input(std::span(rec).first(20)));
  const std::uint32_t huge = 4096, other_type = 2;
  auto bad = rec;
  std::memcpy(&bad[4], &huge, 4);
  EXPECT_FALSE(parse_raw_input(bad));
  bad = rec;
  std::memcpy(&bad[0], &other_type, 4);
  EXPECT_FALSE(parse_raw_input(bad));
}

TEST(PowerBroadcast, OnlySuspendAndResumesReachTheCallback) {
  EXPECT_EQ(power_event_of(4), 0);
  EXPECT_EQ(power_event_of(7), 1);
  EXPECT_EQ(power_event_of(0x12), 1);
  EXPECT_EQ(power_event_of(0x0A), std::nullopt);
}

}  // namespace
}  // namespace sk::windows
