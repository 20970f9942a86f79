// Text fields drawn by Dear ImGui under the facade's own popups, over real ImGui
// frames with the mouse moved and pressed as the window's events would.

#include <gtest/gtest.h>
#include <imgui.h>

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

}  // namespace
}  // namespace sk::ui
