#include "app/window/message_window.h"

#include <atomic>
#include <cstdlib>

#include "app/pages/settings/settings_notices.h"
#include "app/window/items_file.h"
#include "app/window/run.h"
#include "app/window/session.h"

namespace sk::window {

namespace {

// Ctrl+C and the terminal going end the window as OK does; set from the signal thread.
std::atomic<bool> g_end_asked{false};

class MessageApp : public gui::Content {
 public:
  explicit MessageApp(std::string text) : text_(std::move(text)), items_(ItemsFile::from_env()) {}
  void frame(ui::Ui& ui, gui::Frame& f) override {
    bool close = false;
    // The toolkit's central panel keeps 8 points clear on every side.
    ui.child(ui.region().shrink(8), [&](ui::Ui& panel) { ui::message_window_body(panel, text_, close); });
    if (items_) items_->write(f);
    if (close || f.close_requested || g_end_asked.load()) f.close();
  }

 private:
  std::string text_;
  std::optional<ItemsFile> items_;
};

}  // namespace

Result<void> run_message_window(std::string text, PlatformPtr platform) {
  gui::choose_renderer(std::getenv("SKERRIVALE_RENDERER"));
  auto loop = gui::Loop::start(platform.get());
  if (!loop) return loop.error();
  gui::WindowOptions o;
  o.title = "Skerrivale";
  o.size = {420, 140};
  o.min_size = {420, 140};
  o.resizable = false;
  o.keep_items = ItemsFile::from_env().has_value();
  auto w = (*loop)->open(o, [&](gui::Window&) { return std::make_unique<MessageApp>(std::move(text)); });
  if (!w) return w.error();
  on_end_request([] {
    g_end_asked = true;
    gui::wake_window();
  });
  return (*loop)->run();
}

}  // namespace sk::window
