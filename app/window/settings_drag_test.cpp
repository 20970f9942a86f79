// The Settings page on the real renderer in this process, over a pipe to
// sk-fake-core, on an Xvfb of the test's own: the page's colours read back at
// the places its frame recorded, "Pointer speed" dragged with XTest, and the
// slider stepped with the arrow keys and changed by dragging its value field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/window/run.h"
#include "app/window/app.h"
#include "app/window/fake_core_run.h"
#include "app/window/test_views.h"
#include "core/view/view.h"
#include "platform/x11/testing/gl_desktop.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace sk::window {
namespace {

std::vector<ipc::req::SetConfig> set_configs(const testing::FakeCoreRun& core) {
  std::vector<ipc::req::SetConfig> out;
  for (auto& r : core.requests())
    if (auto* s = std::get_if<ipc::req::SetConfig>(&r)) out.push_back(std::move(*s));
  return out;
}

std::string view_line(double speed, bool share_clipboard) {
  ui::View v = testing::settled_view();
  v.config.appearance = Appearance::light;
  v.config.device_name = "Here";
  v.config.pointer_speed = speed;
  v.config.share_clipboard = share_clipboard;
  v.engine.local.id = "hhhhhhhhhhhhhhhhhhhhhh";
  v.engine.local.name = "Here";
  std::string out;
  ui::serialize_view(v, out);
  return out;
}

struct Rgb {
  int r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
std::ostream& operator<<(std::ostream& o, const Rgb& c) { return o << c.r << "," << c.g << "," << c.b; }

// What the test saw; it outlives the window.
struct Outcome {
  std::string failure;
  Rgb between_cards{}, in_card{}, switch_off_right{}, switch_on_left{};
  int set_configs_while_held = -1;
  std::string shown_after_release;
};

// The App, and a person at it: one step per frame at most.
class Person : public gui::Content {
 public:
  Person(std::unique_ptr<App> app, ::Display* x, const testing::FakeCoreRun* core, std::string* failure)
      : app_(std::move(app)), x_(x), core_(core), failure_(failure) {}

  void frame(ui::Ui& ui, gui::Frame& f) override {
    app_->frame(ui, f);
    f.repaint_after(0.03);
    if (f.time > 60) {
      fail("timed out at step " + std::to_string(step_));
      return;
    }
    if (!f.items) return;
    frame_ = &f;
    if (settle_ > 0) {
      --settle_;
      return;
    }
    run_step();
  }
  std::uint8_t appearance() override { return app_->appearance(); }

 protected:
  virtual void run_step() = 0;

  void fail(std::string why) {
    *failure_ = std::move(why);
    frame_->close();
  }
  const ui::ItemRecord* find(std::string_view text, ui::ItemKind kind) const {
    for (const auto& it : *frame_->items)
      if (it.text == text && it.kind == kind) return &it;
    return nullptr;
  }
  // Wholly inside the page, clear of the navigation bar.
  bool in_view(const ui::ItemRecord& it) const {
    return it.rect.min.y > 60 && it.rect.max.y < frame_->inner_size.y - 20;
  }
  Rgb pixel(ui::Vec2 at) const {
    const gui::Screenshot& s = *frame_->screenshot;
    int x = int(at.x * frame_->pixels_per_point), y = int(at.y * frame_->pixels_per_point);
    if (x < 0 || y < 0 || x >= s.width || y >= s.height) return {-1, -1, -1};
    const std::uint8_t* p = &s.rgba[(std::size_t(y) * std::size_t(s.width) + std::size_t(x)) * 4];
    return {p[0], p[1], p[2]};
  }
  void move(ui::Vec2 at) {
    ui::Vec2 c = frame_->screen_origin + at * frame_->pixels_per_point;
    XTestFakeMotionEvent(x_, -1, int(c.x), int(c.y), CurrentTime);
    XFlush(x_);
  }
  void button(unsigned which, bool down) {
    XTestFakeButtonEvent(x_, which, down, CurrentTime);
    XFlush(x_);
  }
  void key(KeySym sym) {
    KeyCode code = XKeysymToKeycode(x_, sym);
    XTestFakeKeyEvent(x_, code, True, CurrentTime);
    XTestFakeKeyEvent(x_, code, False, CurrentTime);
    XFlush(x_);
  }
  // One wheel notch over the page: 4 up, 5 down. False once it has tried long enough.
  bool wheel(unsigned which) {
    if (++wheels_ > 200) {
      fail("the item never scrolled into view at step " + std::to_string(step_));
      return false;
    }
    move({650, 400});
    button(which, true);
    button(which, false);
    return true;
  }
  // Brings the item into view a notch at a time; true once it is there.
  bool scrolled_to(const ui::ItemRecord* it, unsigned which) {
    if (it && in_view(*it)) return true;
    if (wheel(which)) wait(2);
    return false;
  }
  // Where the slider's knob stands for a pointer speed (0.25 ... 3).
  static ui::Vec2 knob(const ui::ItemRecord& s, double speed) {
    double t = (speed - 0.25) / 2.75;
    return {float(s.rect.min.x + 6 + t * (s.rect.width() - 12)), s.rect.center().y};
  }
  void wait(int frames) { settle_ = frames; }

  std::unique_ptr<App> app_;
  ::Display* x_;
  const testing::FakeCoreRun* core_;
  std::string* failure_;
  gui::Frame* frame_ = nullptr;
  int step_ = 0;
  int settle_ = 0;
  int wheels_ = 0;
};

// The colours, and the slider dragged from 1.0 to 1.5.
class DragPerson : public Person {
 public:
  DragPerson(std::unique_ptr<App> app, ::Display* x, const testing::FakeCoreRun* core, Outcome* out)
      : Person(std::move(app), x, core, &out->failure), out_(out) {}

 private:
  void run_step() override {
    const ui::ItemRecord* slider = find("Pointer speed", ui::ItemKind::Slider);
    const ui::ItemRecord* share = find("Share clipboard", ui::ItemKind::Switch);
    switch (step_) {
      case 0:  // the top of the page, then its colours
        if (!find("This computer", ui::ItemKind::Label) && !find("THIS COMPUTER", ui::ItemKind::Label)) return;
        frame_->request_screenshot();
        ++step_;
        return;
      case 1: {
        if (!frame_->screenshot) return;
        const ui::ItemRecord* name = find("Name", ui::ItemKind::Label);
        const ui::ItemRecord* account = find("ACCOUNT", ui::ItemKind::Label);
        if (!name || !account) {
          fail("no Name row or Account title");
          return;
        }
        out_->in_card = pixel({name->rect.min.x - 8, name->rect.center().y});
        out_->between_cards = pixel({account->rect.max.x + 40, account->rect.center().y});
        ++step_;
        return;
      }
      case 2:  // down to the clipboard switch, off as the core has it
        if (!scrolled_to(share, 5)) return;
        wait(20);  // the switch's animation settles
        ++step_;
        return;
      case 3:
        frame_->request_screenshot();
        ++step_;
        return;
      case 4:
        if (!frame_->screenshot || !share) return;
        out_->switch_off_right = pixel({share->rect.max.x - 3, share->rect.center().y});
        ++step_;
        return;
      case 5:  // back up to the slider, and onto its knob at 1.0
        if (!scrolled_to(slider, 4)) return;
        move(knob(*slider, 1.0));
        wait(2);
        ++step_;
        return;
      case 6:
        button(1, true);
        wait(2);
        ++step_;
        return;
      case 7:
      case 8:
      case 9:  // the drag, in steps to 1.5
        move(knob(*slider, 1.0 + 0.5 * (step_ - 6) / 3));
        wait(2);
        ++step_;
        return;
      case 10:
        out_->set_configs_while_held = int(set_configs(*core_).size());
        button(1, false);
        ++step_;
        return;
      case 11:  // the next frame shows the new speed, whatever the core says
        if (!slider) return;
        out_->shown_after_release = slider->hover_text;
        ++step_;
        return;
      case 12:  // the core answered with sharing on: down to the switch again
        if (set_configs(*core_).empty()) return;
        if (!scrolled_to(share, 5)) return;
        wait(20);
        ++step_;
        return;
      case 13:
        frame_->request_screenshot();
        ++step_;
        return;
      case 14:
        if (!frame_->screenshot || !share) return;
        out_->switch_on_left = pixel({share->rect.min.x + 3, share->rect.center().y});
        frame_->close();
        ++step_;
        return;
      default: return;
    }
  }

  Outcome* out_;
};

// What the keys and the value field did.
struct KeysOutcome {
  std::string failure;
  std::vector<double> speeds;         // each SetConfig's pointer speed, in order
  int set_configs_while_held = -1;    // while the value field was dragged
  std::string field_after_drag;       // its text in the frame after the release
  bool field_kept_keyboard = true;    // whether the drag left it with the keyboard
};

// The slider clicked into focus, Right and Left pressed, then its value field
// pressed and dragged to the right.
class KeysPerson : public Person {
 public:
  KeysPerson(std::unique_ptr<App> app, ::Display* x, const testing::FakeCoreRun* core, KeysOutcome* out)
      : Person(std::move(app), x, core, &out->failure), out_(out) {}

 private:
  // The field right of the slider, on its line.
  const ui::ItemRecord* value_field(const ui::ItemRecord& slider) const {
    for (const auto& it : *frame_->items)
      if (it.kind == ui::ItemKind::Field && it.rect.min.x >= slider.rect.max.x &&
          it.rect.min.y < slider.rect.center().y && it.rect.max.y > slider.rect.center().y)
        return &it;
    return nullptr;
  }
  // Waits for the core to have this many SetConfig requests.
  bool sent(std::size_t n) const { return set_configs(*core_).size() >= n; }

  void run_step() override {
    const ui::ItemRecord* slider = find("Pointer speed", ui::ItemKind::Slider);
    const ui::ItemRecord* field = slider ? value_field(*slider) : nullptr;
    switch (step_) {
      case 0:  // down to the slider, and a click on its knob: the keyboard is on it
        if (!scrolled_to(slider, 5)) return;
        move(knob(*slider, 1.0));
        wait(2);
        ++step_;
        return;
      case 1:
        button(1, true);
        button(1, false);
        wait(2);
        ++step_;
        return;
      case 2:
        if (!slider || frame_->focused_item != slider->id) return;
        key(XK_Right);
        ++step_;
        return;
      case 3:
        if (!sent(1)) return;
        key(XK_Left);
        ++step_;
        return;
      case 4:
        if (!sent(2) || !field) return;
        from_ = field->rect.center();
        move(from_);
        wait(2);
        ++step_;
        return;
      case 5:
        button(1, true);
        wait(2);
        ++step_;
        return;
      case 6:
      case 7:
      case 8:  // sideways, in steps
        move(from_ + ui::Vec2{float(15 * (step_ - 5)), 0});
        wait(2);
        ++step_;
        return;
      case 9:
        out_->set_configs_while_held = int(set_configs(*core_).size()) - 2;
        button(1, false);
        ++step_;
        return;
      case 10:
        if (!sent(3) || !field) return;
        wait(2);
        ++step_;
        return;
      case 11:
        if (!field) return;
        out_->field_after_drag = field->text;
        out_->field_kept_keyboard = frame_->focused_item == field->id;
        for (const auto& s : set_configs(*core_)) out_->speeds.push_back(s.config->pointer_speed);
        frame_->close();
        ++step_;
        return;
      default: return;
    }
  }

  KeysOutcome* out_;
  ui::Vec2 from_;
};

// A desktop of the test's own with XTest on it, and the Settings page run there
// over a scripted core until the person closes it.
class SettingsOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    auto desktop = x11::testing::GlDesktop::start();
    if (!desktop) GTEST_SKIP() << "no desktop here: " << desktop.error().to_string();
    desktop_.emplace(std::move(*desktop));
    x_ = XOpenDisplay(desktop_->display().c_str());
    ASSERT_TRUE(x_);
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(x_, &ev, &err, &major, &minor)) GTEST_SKIP() << "no XTest on this server";
  }
  void TearDown() override {
    if (x_) XCloseDisplay(x_);
  }

  template <typename P, typename Out>
  void run(testing::FakeCoreRun& core, Out& outcome) {
    auto handle = core.connect(desktop_->platform);
    ASSERT_TRUE(handle) << handle.error().to_string();
    auto loop = gui::Loop::start(desktop_->platform.get());
    ASSERT_TRUE(loop);
    gui::WindowOptions o;
    o.keep_items = true;
    setenv("SKERRIVALE_TAB", "settings", 1);
    auto w = (*loop)->open(o, [&](gui::Window&) {
      return std::make_unique<P>(std::make_unique<App>(*handle, nullptr, AppParts{}), x_, &core, &outcome);
    });
    unsetenv("SKERRIVALE_TAB");
    ASSERT_TRUE(w) << w.error().to_string();
    ASSERT_TRUE((*loop)->run());
    (*loop).reset();
  }

  std::optional<x11::testing::GlDesktop> desktop_;
  ::Display* x_ = nullptr;
};

TEST_F(SettingsOnScreen, ColoursAtTheirPlacesAndADragSendsOneSetConfigAtTheRelease) {
  testing::FakeCoreRun core("sk-settings-drag",
                           "after 0 " + view_line(1.0, false) + "\non SetConfig " + view_line(1.5, true) + "\n");
  Outcome outcome;
  run<DragPerson>(core, outcome);
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.in_card, (Rgb{255, 255, 255}));
  EXPECT_EQ(outcome.between_cards, (Rgb{243, 244, 248}));
  EXPECT_EQ(outcome.switch_off_right, (Rgb{233, 235, 241}));
  EXPECT_EQ(outcome.switch_on_left, (Rgb{59, 91, 219}));
  EXPECT_EQ(outcome.set_configs_while_held, 0) << "nothing leaves while the button is down";
  EXPECT_EQ(outcome.shown_after_release, "1.5\u00D7");
  auto sets = set_configs(core);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].base->pointer_speed, 1.0);
  EXPECT_EQ(sets[0].config->pointer_speed, 1.5);
  Config only_speed = *sets[0].base;
  only_speed.pointer_speed = 1.5;
  EXPECT_TRUE(only_speed == *sets[0].config) << "every other member equal";
}

TEST_F(SettingsOnScreen, ArrowKeysStepTheFocusedSliderAndItsValueFieldDrags) {
  // The core says nothing after its first View: what the page shows is its own edits.
  testing::FakeCoreRun core("sk-settings-keys", "after 0 " + view_line(1.0, false) + "\n");
  KeysOutcome outcome;
  run<KeysPerson>(core, outcome);
  EXPECT_EQ(outcome.failure, "");
  ASSERT_EQ(outcome.speeds.size(), 3u) << "one SetConfig for each key and one at the release";
  EXPECT_EQ(outcome.speeds[0], 1.05);
  EXPECT_EQ(outcome.speeds[1], 1.0);
  EXPECT_GT(outcome.speeds[2], 1.0) << "dragged to the right";
  EXPECT_EQ(outcome.set_configs_while_held, 0) << "nothing leaves while the value field is dragged";
  EXPECT_EQ(outcome.field_after_drag, fmt::format("{:g}", outcome.speeds[2]));
  EXPECT_FALSE(outcome.field_kept_keyboard) << "a drag is not typing";
}

}  // namespace
}  // namespace sk::window
