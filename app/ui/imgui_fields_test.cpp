// Text fields drawn by Dear ImGui under the facade's own popups, over real ImGui
// frames with the mouse moved and pressed as the window's events would.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/ui/imgui_backend.h"
#include "app/ui/ui.h"

namespace sk::ui {
namespace {

struct Frames {
  FontSet fonts{1};
  ImGuiContext* imgui = nullptr;
  ImGuiBackend backend{fonts};
  Context ctx{backend};
  Frames() {
    imgui = ImGui::CreateContext(fonts.atlas());
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = {400, 300};
  }
  ~Frames() { ImGui::DestroyContext(imgui); }
  double time = 0;
  void frame(Vec2 pointer, bool down, const std::function<void(Ui&)>& body) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.f / 60;
    time += io.DeltaTime;
    io.MousePos = {pointer.x, pointer.y};
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    backend.begin();
    Ui& ui = ctx.begin_frame(backend.read_input(time), {{0, 0}, {400, 300}}, Style{});
    body(ui);
    ctx.end_frame();
    backend.end();
    ImGui::Render();
  }
  // A press in one frame and the release in the next, with a still frame before.
  void click(Vec2 at, const std::function<void(Ui&)>& body) {
    frame(at, false, body);
    frame(at, true, body);
    frame(at, false, body);
  }
};

// An entry of a drop-down's list that lies over a text field takes the click alone:
// the field under it neither gets the keyboard nor the keys typed after.
TEST(ImGuiFields, AMenuEntryOverAFieldKeepsTheClickFromIt) {
  Frames f;
  std::string name, picked;
  Rect pick_at, entry_at, field_at;
  std::uint32_t field_id = 0;
  auto body = [&](Ui& ui) {
    pick_at = ui.menu_button("Pick", [&](Ui& m) {
      Response one = m.menu_item("One");
      entry_at = one.rect;
      if (one.clicked) picked = "One";
      m.menu_item("Two");
    }).rect;
    Response field = ui.text_field("name", name, 200);
    field_at = field.rect;
    field_id = field.id;
  };
  f.frame({390, 290}, false, body);
  f.click(pick_at.center(), body);
  ASSERT_GT(entry_at.width(), 0) << "the list opened";
  const Vec2 over{field_at.min.x + 10, field_at.center().y};
  ASSERT_TRUE(entry_at.contains(over)) << "the entry lies over the field";
  f.click(over, body);
  f.frame(over, false, body);
  EXPECT_EQ(picked, "One");
  EXPECT_NE(f.ctx.focused(), field_id);
  EXPECT_FALSE(ImGui::GetIO().WantTextInput) << "the field under the entry took the keyboard";

  // With the list closed, a click on the field gives it the keyboard.
  f.click(over, body);
  f.frame(over, false, body);
  EXPECT_EQ(f.ctx.focused(), field_id);
  EXPECT_TRUE(ImGui::GetIO().WantTextInput);
}

// Enter ends a one-line field: it lets go of the keyboard, so a field that saves when
// left saves, and what is typed after lands nowhere in it.
TEST(ImGuiFields, EnterLeavesAOneLineField) {
  Frames f;
  ImGuiIO& io = ImGui::GetIO();
  constexpr int kEnter = 40;  // where the window's key events put Enter
  io.KeyMap[ImGuiKey_Enter] = kEnter;
  std::string command;
  Response field;
  auto body = [&](Ui& ui) { field = ui.text_field("command", command, 200); };
  f.frame({390, 290}, false, body);
  f.click(field.rect.center(), body);
  ASSERT_EQ(f.ctx.focused(), field.id);
  io.AddInputCharactersUTF8("xset dpms");
  f.frame({390, 290}, false, body);
  ASSERT_EQ(command, "xset dpms");
  io.KeysDown[kEnter] = true;
  f.frame({390, 290}, false, body);
  EXPECT_TRUE(field.clicked) << "Enter submits";
  io.KeysDown[kEnter] = false;
  f.frame({390, 290}, false, body);
  f.frame({390, 290}, false, body);
  EXPECT_FALSE(field.focused);
  EXPECT_NE(f.ctx.focused(), field.id);
  EXPECT_FALSE(io.WantTextInput);
  io.AddInputCharactersUTF8(" off");
  f.frame({390, 290}, false, body);
  f.frame({390, 290}, false, body);
  EXPECT_EQ(command, "xset dpms");
}

// A field with a limit keeps that many characters however many are typed or pasted,
// in what it shows as in the text it hands back, and keeps no more as typing goes on.
TEST(ImGuiFields, AFieldWithALimitShowsNoMoreThanItKeeps) {
  Frames f;
  std::string name;
  Response field;
  auto body = [&](Ui& ui) { field = ui.text_field("name", name, 200, {}, 1, 8); };
  f.frame({390, 290}, false, body);
  f.click(field.rect.center(), body);
  ASSERT_EQ(f.ctx.focused(), field.id);
  ImGui::GetIO().AddInputCharactersUTF8("Cl\xC3\xA9mentine Hall");
  f.frame({390, 290}, false, body);
  EXPECT_EQ(name, "Cl\xC3\xA9menti");
  ImGui::GetIO().AddInputCharactersUTF8("z");
  f.frame({390, 290}, false, body);
  f.frame({390, 290}, false, body);
  EXPECT_EQ(name, "Cl\xC3\xA9menti") << "the toolkit's own copy still held what was cut";
  const auto* state = ImGui::GetInputTextState(ImGui::GetActiveID());
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->CurLenW, 8) << "the field draws more than it keeps";
}

// The text cursor of a field holding the keyboard is 1.5 points wide in the
// accent colour, over the text typed so far.
TEST(ImGuiFields, TheTextCursorIsWideAndInTheAccentColour) {
  Frames f;
  std::string text;
  Rect field_at;
  auto body = [&](Ui& ui) { field_at = ui.text_field("name", text, 200).rect; };
  f.frame({390, 290}, false, body);
  f.click(field_at.center(), body);
  ImGui::GetIO().AddInputCharactersUTF8("abc");
  f.frame(field_at.center(), false, body);
  ASSERT_EQ(text, "abc");
  f.frame(field_at.center(), false, body);
  const ImU32 accent = IM_COL32(92, 124, 250, 255) & 0x00FFFFFF;
  float lo = 1e9f, hi = -1e9f;
  bool opaque = false;
  // Inside the field, clear of the focus ring round it.
  const Rect inside{{field_at.min.x + 8, field_at.min.y + 3}, {field_at.max.x - 8, field_at.max.y - 3}};
  ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if ((v.col & 0x00FFFFFF) != accent || !inside.contains({v.pos.x, v.pos.y})) continue;
      lo = std::min(lo, v.pos.x);
      hi = std::max(hi, v.pos.x);
      opaque = opaque || (v.col >> 24) == 255;
    }
  ASSERT_TRUE(opaque) << "no cursor in the accent colour";
  // 1.5 points and the point of smoothing round it.
  EXPECT_NEAR(hi - lo, 2.5f, 0.01f);
  const float typed = f.backend.measure_text("abc", 13, Family::Proportional, 0).x;
  EXPECT_GT((lo + hi) / 2, field_at.min.x + typed) << "after the text typed";
  EXPECT_LT((lo + hi) / 2, field_at.min.x + typed + 12);
}

// The wheel turned with Ctrl held is the window's zoom too, its turn kept for a
// watched screen to pass on; a plain turn zooms nothing.
TEST(ImGuiInput, TheWheelWithCtrlHeldZoomsRatherThanScrolls) {
  Frames f;
  for (bool ctrl : {false, true}) {
    Input seen;
    ImGui::GetIO().KeyCtrl = ctrl;
    ImGui::GetIO().MouseWheel = 2;
    f.frame({100, 100}, false, [&](Ui& ui) { seen = ui.context().input(); });
    EXPECT_FLOAT_EQ(seen.zoom, ctrl ? std::exp(2 * 40 / 200.f) : 1.f) << ctrl;
    EXPECT_EQ(seen.scroll.y, 2) << ctrl;
  }
}

}  // namespace
}  // namespace sk::ui
