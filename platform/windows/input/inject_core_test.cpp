#include "platform/windows/input/inject_core.h"

#include <cmath>
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "platform/windows/base/win32_values.h"

namespace sk::windows {
namespace {

namespace w = win32;

// A desk with a virtual screen, lock toggles and one layout: scan code → text.
struct FakeDesk : InjectDesk {
  VirtualScreen screen{-1920, -100, 3840, 1180};
  bool caps = false, num = false;
  std::map<std::uint16_t, std::string> layout{{0x10, "q"}};
  VirtualScreen virtual_screen() override { return screen; }
  bool caps_on() override { return caps; }
  bool num_on() override { return num; }
  std::optional<std::string> text_of(std::uint16_t scan, bool, const std::array<std::uint8_t, 256>&) override {
    auto it = layout.find(scan);
    if (it == layout.end()) return std::nullopt;
    return it->second;
  }
};

InjectEvent key(Key k, bool down, std::optional<std::string> text = std::nullopt) {
  return InjectEvent{InjectEvent::Key{k, down, std::move(text)}};
}
InjectEvent button(MouseButton b, bool down) { return InjectEvent{InjectEvent::MouseButton{b, down}}; }
InjectEvent rel(double dx, double dy) { return InjectEvent{InjectEvent::MouseRelMove{dx, dy}}; }
InjectEvent wheel(float dx, float dy) { return InjectEvent{InjectEvent::MouseWheel{dx, dy}}; }

struct InjectTest : ::testing::Test {
  FakeDesk desk;
  InjectCore core;
  SendInputCalls out;
  SendInputCalls send(const InjectEvent& e) {
    out.clear();
    core.apply(e, desk, out);
    return out;
  }
};

TEST_F(InjectTest, MouseMoveSpansTheVirtualScreen) {
  const VirtualScreen s = desk.screen;
  struct Case {
    double x, y;
    std::int32_t nx, ny;
  } cases[] = {
      {double(s.x), double(s.y), 0, 0},
      {double(s.x + s.cx - 1), double(s.y + s.cy - 1), 65535, 65535},
      {double(s.x - 500), double(s.y), 0, 0},
      {std::nan(""), 1e300, 0, 65535},
      {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 0, 65535},
  };
  for (const auto& c : cases) {
    auto o = send(InjectEvent{InjectEvent::MouseMove{c.x, c.y}});
    ASSERT_EQ(o.calls(), 1u);
    EXPECT_EQ(o.records[0], mouse_record(c.nx, c.ny, 0, 0xC001)) << c.x << "," << c.y;
    EXPECT_EQ(o.records[0].extra_info, kInjectionMarker);
  }
  desk.screen.cx = 1;
  EXPECT_EQ(send(InjectEvent{InjectEvent::MouseMove{0, 0}}).calls(), 0u);
}

TEST_F(InjectTest, RelativeMotionKeepsItsFractions) {
  EXPECT_EQ(send(rel(0.4, 0)).calls(), 0u);
  EXPECT_EQ(send(rel(0.4, 0)).calls(), 0u);
  auto o = send(rel(0.4, 0));
  ASSERT_EQ(o.calls(), 1u);
  EXPECT_EQ(o.records[0], mouse_record(1, 0, 0, w::kMouseMove));
  EXPECT_NEAR(core.book().move_rest_x, 0.2, 1e-9);
}

// A NaN or infinite movement used to make the remainder NaN, after which no move was
// ever sent again.
TEST_F(InjectTest, NonFiniteMovementNeverPoisonsTheRemainders) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {std::nan(""), inf, -inf}) {
    send(rel(bad, bad));
    send(wheel(static_cast<float>(bad), static_cast<float>(bad)));
  }
  send(wheel(3e38f, 0));  // finite, but infinite once counted in wheel units
  EXPECT_TRUE(std::isfinite(core.book().move_rest_x) && std::isfinite(core.book().move_rest_y));
  EXPECT_TRUE(std::isfinite(core.book().wheel_rest_x) && std::isfinite(core.book().wheel_rest_y));
  auto o = send(rel(2, -3));
  ASSERT_EQ(o.calls(), 1u);
  EXPECT_EQ(o.records[0], mouse_record(2, -3, 0, w::kMouseMove));
  o = send(wheel(0, 1));
  ASSERT_EQ(o.calls(), 1u);
  EXPECT_EQ(o.records[0], mouse_record(0, 0, 120, w::kMouseWheel));
  o = send(rel(1e300, 0));
  ASSERT_EQ(o.calls(), 1u);
  EXPECT_EQ(o.records[0].dx, std::numeric_limits<std::int32_t>::max());
}

TEST_F(InjectTest, WheelSendsVerticalThenHorizontalInOneCall) {
  auto o = send(wheel(1, -1));
  ASSERT_EQ(o.calls(), 1u);
  ASSERT_EQ(o.records.size(), 2u);
  EXPECT_EQ(o.records[0], mouse_record(0, 0, static_cast<std::uint32_t>(-120), w::kMouseWheel));
  EXPECT_EQ(o.records[1], mouse_record(0, 0, 120, w::kMouseHWheel));
  o = send(wheel(0, 0.5f));
  ASSERT_EQ(o.records.size(), 1u);
  EXPECT_EQ(o.records[0].mouse_data, 60u);
}

TEST_F(InjectTest, ButtonsByTable) {
  struct Case {
    MouseButton b;
    std::uint32_t data, down, up;
  } cases[] = {{MouseButton::Left, 0, 0x2, 0x4}, {MouseButton::Right, 0, 0x8, 0x10},
               {MouseButton::Middle, 0, 0x20, 0x40}, {MouseButton::Back, 1, 0x80, 0x100},
               {MouseButton::Forward, 2, 0x80, 0x100}};
  for (const auto& c : cases) {
    EXPECT_EQ(send(button(c.b, true)).records.at(0), mouse_record(0, 0, c.data, c.down));
    EXPECT_TRUE(core.book().held_buttons.count(c.b));
    EXPECT_EQ(send(button(c.b, false)).records.at(0), mouse_record(0, 0, c.data, c.up));
    EXPECT_FALSE(core.book().held_buttons.count(c.b));
  }
  EXPECT_EQ(send(button(MouseButton::Unknown, true)).calls(), 0u);
  EXPECT_TRUE(core.book().held_buttons.empty());
}

TEST_F(InjectTest, KeyBySameLayoutOrTypedAsText) {
  auto o = send(key(Key::KeyQ, true, "q"));
  ASSERT_EQ(o.records.size(), 1u);
  EXPECT_EQ(o.records[0], key_record(0, 0x10, w::kKeyScanCode));
  EXPECT_TRUE(core.book().held_keys.count(Key::KeyQ));
  send(key(Key::KeyQ, false));

  desk.layout[0x10] = "a";  // here that key makes an a
  o = send(key(Key::KeyQ, true, "q"));
  ASSERT_EQ(o.calls(), 1u);
  ASSERT_EQ(o.records.size(), 2u);
  EXPECT_EQ(o.records[0], key_record(0, u'q', w::kKeyUnicode));
  EXPECT_EQ(o.records[1], key_record(0, u'q', w::kKeyUnicode | w::kKeyUp));
  EXPECT_EQ(send(key(Key::KeyQ, false)).calls(), 0u);
  EXPECT_TRUE(core.book().text_keys.empty());

  o = send(key(Key::KeyA, true, "\U0001F600"));
  ASSERT_EQ(o.records.size(), 4u);
  EXPECT_EQ(o.records[0].scan, 0xD83D);
  EXPECT_EQ(o.records[2].scan, 0xDE00);
}

TEST_F(InjectTest, SpecialKeys) {
  EXPECT_EQ(send(key(Key::Pause, true)).records.at(0), key_record(w::kVkPause, 0, 0));
  EXPECT_EQ(send(key(Key::Fn, true)).calls(), 0u);
  EXPECT_EQ(send(key(Key::Unknown, true)).calls(), 0u);
  EXPECT_EQ(send(key(Key::Delete, true)).records.at(0), key_record(0, 0x53, w::kKeyScanCode | w::kKeyExtended));
  // A release never pressed here is still sent.
  EXPECT_EQ(send(key(Key::KeyZ, false)).records.at(0), key_record(0, 0x2C, w::kKeyScanCode | w::kKeyUp));
}

TEST_F(InjectTest, ReleaseAllLetsGoOfKeysThenButtons) {
  send(key(Key::ControlLeft, true));
  send(button(MouseButton::Left, true));
  auto o = send(InjectEvent{InjectEvent::ReleaseAll{}});
  ASSERT_EQ(o.calls(), 2u);
  EXPECT_EQ(o.records[0], key_record(0, 0x1D, w::kKeyScanCode | w::kKeyUp));
  EXPECT_EQ(o.records[1], mouse_record(0, 0, 0, w::kMouseLeftUp));
  EXPECT_EQ(send(InjectEvent{InjectEvent::ReleaseAll{}}).calls(), 0u);
}

TEST_F(InjectTest, ShowAppsAndSyncLocks) {
  auto o = send(InjectEvent{InjectEvent::ShowApps{}});
  ASSERT_EQ(o.calls(), 2u);
  EXPECT_EQ(o.records[0], key_record(0, 0x5B, w::kKeyScanCode | w::kKeyExtended));
  EXPECT_TRUE(core.book().held_keys.empty());

  o = send(InjectEvent{InjectEvent::SyncLocks{LockKeys{true, std::nullopt}}});
  ASSERT_EQ(o.calls(), 2u);
  EXPECT_EQ(o.records[0], key_record(0, 0x3A, w::kKeyScanCode));
  EXPECT_EQ(o.records[1], key_record(0, 0x3A, w::kKeyScanCode | w::kKeyUp));
  desk.caps = true;
  EXPECT_EQ(send(InjectEvent{InjectEvent::SyncLocks{LockKeys{true, true}}}).calls(), 2u);  // num only
  EXPECT_EQ(send(InjectEvent{InjectEvent::RaiseWindow{77}}).raise_window, 77u);
}

TEST_F(InjectTest, TakenEventsOnlyMoveTheBook) {
  send(key(Key::ShiftLeft, true));
  send(button(MouseButton::Right, true));
  std::vector<InjectEvent> offered;
  const InjectCore::Offer take_all = [&](const InjectEvent& e) {
    offered.push_back(e);
    return true;
  };
  out.clear();
  core.apply(key(Key::ShiftLeft, false), desk, out, &take_all);
  EXPECT_EQ(out.calls(), 0u);
  EXPECT_FALSE(core.book().held_keys.count(Key::ShiftLeft));
  core.apply(InjectEvent{InjectEvent::ReleaseAll{}}, desk, out, &take_all);
  EXPECT_EQ(out.calls(), 0u);
  EXPECT_TRUE(core.book().held_buttons.empty());
  // The release of the button, then the release-all itself.
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(offered[1], button(MouseButton::Right, false));
}

TEST(MaskTap, IsUnassignedKeyDownAndUpMarked) {
  const auto tap = mask_tap_records();
  EXPECT_EQ(tap[0], key_record(0xE8, 0, 0));
  EXPECT_EQ(tap[1], key_record(0xE8, 0, w::kKeyUp));
  EXPECT_EQ(tap[1].extra_info, kInjectionMarker);
}

}  // namespace
}  // namespace sk::windows
