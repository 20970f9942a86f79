// The window in this process over a real pipe to sk-fake-core, on an Xvfb of the
// test's own, driven the way a person does it: XTest moves the pointer to where
// the last frame put a button, clicks, and types.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/window/run.h"
#include "core/hotkeys/pairing.h"
#include "app/window/app.h"
#include "app/window/fake_core_run.h"
#include "app/window/test_views.h"
#include "core/config/identity.h"
#include "core/view/view.h"
#include "platform/x11/testing/gl_desktop.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace sk::window {
namespace {

namespace fs = std::filesystem;

const std::string kAsker = "q8hd3k2m5n7p9r4t6v1w0x";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

std::string view_line(bool asking) {
  ui::View v = testing::settled_view();
  v.config.paired["ssssssssssssssssssssss"] = Paired{"Someone"};
  v.config.appearance = Appearance::light;
  v.engine.local.id = "hhhhhhhhhhhhhhhhhhhhhh";
  v.engine.local.name = "Here";
  if (asking) v.status.pair_requests[kAsker] = {ui::Asker{"Studio", "Windows", std::nullopt}, 1};
  std::string out;
  ui::serialize_view(v, out);
  return out;
}

// What the person saw and where they got stuck; it outlives the window.
struct Outcome {
  std::string failure;
  std::vector<std::string> seen;  // texts of the first prompt's frame
};

// The App, and a person at it: one step per frame at most, each waiting for
// what the last frame shows.
class Person : public gui::Content {
 public:
  Person(std::unique_ptr<App> app, ::Display* x, fs::path requests, Outcome* out)
      : app_(std::move(app)), x_(x), requests_(std::move(requests)), out_(out) {}

  void frame(ui::Ui& ui, gui::Frame& f) override {
    app_->frame(ui, f);
    f.repaint_after(0.05);
    if (f.time > 40) {
      out_->failure = "timed out at step " + std::to_string(step_);
      f.close();
      return;
    }
    if (!f.items) return;
    frame_ = &f;
    run_step();
  }
  std::uint8_t appearance() override { return app_->appearance(); }

 private:
  const ui::ItemRecord* find(std::string_view text, ui::ItemKind kind) const {
    for (const auto& it : *frame_->items)
      if (it.text == text && it.kind == kind) return &it;
    return nullptr;
  }
  bool has_prefix(std::string_view prefix) const {
    for (const auto& it : *frame_->items)
      if (std::string_view(it.text).substr(0, prefix.size()) == prefix) return true;
    return false;
  }
  bool prompt_shown() const { return find("Studio wants to connect", ui::ItemKind::Label) != nullptr; }
  void point_at(const ui::ItemRecord& it) {
    ui::Vec2 c = frame_->screen_origin + it.rect.center() * frame_->pixels_per_point;
    XTestFakeMotionEvent(x_, -1, int(c.x), int(c.y), CurrentTime);
    XFlush(x_);
  }
  // Pressed now, let go on the next frame: the toolkit reads key states once
  // a frame, so a press and release in one frame would be lost.
  void key(KeySym sym) {
    held_ = XKeysymToKeycode(x_, sym);
    XTestFakeKeyEvent(x_, held_, True, CurrentTime);
    XFlush(x_);
  }
  bool release_key() {
    if (!held_) return false;
    XTestFakeKeyEvent(x_, held_, False, CurrentTime);
    XFlush(x_);
    held_ = 0;
    return true;
  }
  void button(bool down) {
    XTestFakeButtonEvent(x_, 1, down, CurrentTime);
    XFlush(x_);
  }

  void run_step() {
    if (release_key()) return;
    switch (step_) {
      case 0:  // the prompt with its key line and words, then the pointer on Allow
        if (!prompt_shown()) return;
        for (const auto& it : *frame_->items) out_->seen.push_back(it.text);
        if (const auto* allow = find("Allow", ui::ItemKind::Button)) {
          point_at(*allow);
          ++step_;
        }
        return;
      case 1:
        button(true);
        ++step_;
        return;
      case 2:
        button(false);
        ++step_;
        return;
      case 3:  // the core took the answer and its next View has no request
        if (prompt_shown() || count(slurp(requests_), "\"AnswerRequest\"") < 1) return;
        ++step_;
        return;
      case 4:  // asked again: Tab to "Not now"
        if (!prompt_shown()) return;
        if (const auto* later = find("Not now", ui::ItemKind::Button); later && frame_->focused_item == later->id) {
          key(XK_space);
          ++step_;
          return;
        }
        if (++tabs_ > 40) {
          out_->failure = "Tab never reached Not now";
          frame_->close();
          return;
        }
        key(XK_Tab);
        return;
      case 5:
        if (count(slurp(requests_), "\"NotNow\"") < 1) return;
        frame_->close();
        ++step_;
        return;
      default: return;
    }
  }

  std::unique_ptr<App> app_;
  ::Display* x_;
  fs::path requests_;
  Outcome* out_;
  gui::Frame* frame_ = nullptr;
  int step_ = 0;
  int tabs_ = 0;
  KeyCode held_ = 0;
};

TEST(PairingPrompt, AllowByPointerAndNotNowByKeyboardReachTheCoreOnce) {
  auto desktop = x11::testing::GlDesktop::start();
  if (!desktop) GTEST_SKIP() << "no desktop here: " << desktop.error().to_string();
  ::Display* x = XOpenDisplay(desktop->display().c_str());
  ASSERT_TRUE(x);
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(x, &ev, &err, &major, &minor)) {
    XCloseDisplay(x);
    GTEST_SKIP() << "no XTest on this server";
  }
  testing::FakeCoreRun core("sk-pairing", "after 0 " + view_line(true) + "\n" +
                                              "on AnswerRequest " + view_line(false) + "\n" +
                                              "after 0.3 " + view_line(true) + "\n" +
                                              "on AnswerRequest " + view_line(false) + "\n");
  auto handle = core.connect(desktop->platform);
  ASSERT_TRUE(handle) << handle.error().to_string();

  auto loop = gui::Loop::start(desktop->platform.get());
  ASSERT_TRUE(loop);
  Outcome outcome;
  gui::WindowOptions o;
  o.keep_items = true;
  auto w = (*loop)->open(o, [&](gui::Window&) {
    return std::make_unique<Person>(std::make_unique<App>(*handle, nullptr, AppParts{}), x, core.requests_path(),
                                    &outcome);
  });
  ASSERT_TRUE(w) << w.error().to_string();
  ASSERT_TRUE((*loop)->run());
  std::string requests = slurp(core.requests_path());
  EXPECT_EQ(outcome.failure, "") << requests;

  auto saw = [&](std::string_view prefix) {
    for (const auto& t : outcome.seen)
      if (t.substr(0, prefix.size()) == prefix) return true;
    return false;
  };
  EXPECT_TRUE(saw(std::string("Windows \u00B7 key ") + std::string(identity::short_id(kAsker))));
  EXPECT_TRUE(saw(pairing::pairing_words_text("hhhhhhhhhhhhhhhhhhhhhh", kAsker)));
  EXPECT_EQ(count(requests, R"({"AnswerRequest":{"id":")" + kAsker + R"(","answer":"Allow"}})"), 1u) << requests;
  EXPECT_EQ(count(requests, R"({"AnswerRequest":{"id":")" + kAsker + R"(","answer":"NotNow"}})"), 1u) << requests;
  XCloseDisplay(x);
  (*loop).reset();
}

}  // namespace
}  // namespace sk::window
