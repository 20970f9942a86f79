#pragma once
// The window application object: per frame it refreshes the View through its
// CoreHandle, turns tray picks, the frame's wishes and the environment switches
// into requests, and draws the main window; it opens the report window beside.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc/handle.h"
#include "app/pages/frame/frame.h"
#include "platform/opener/opener.h"
#include "app/pages/frame/report.h"
#include "app/pages/settings/settings.h"
#include "app/window/items_file.h"
#include "app/window/run.h"
#include "app/pages/watch/screen_window.h"
#include "app/pages/watch/watch_frame.h"
#include "app/window/tray/menu.h"
#include "app/window/screen/watched.h"
#include "platform/api/platform.h"

namespace sk::window {

struct AppParts {
  std::unique_ptr<tray::TrayHost> tray;  // none: no tray
  std::unique_ptr<ui::SystemOpener> opener;
  std::unique_ptr<ui::FilePicker> picker;
  gui::Loop* loop = nullptr;  // for the report window; none: drawn in the main window
  std::function<std::uint64_t()> wall_ms;  // milliseconds since 1970; none: the system clock
};

// What the window reaches of a core running in this process; none for a thin
// window. The window's start fills it from the runtime, so the window itself
// knows the core only through its handle.
struct InProcess {
  PlatformPtr platform;
  std::function<void()> shutdown;    // the core's end, once the window has closed
  std::function<void()> view_taken;  // clears the core's view-changed mark before a refresh
  std::vector<std::string> relaunch_arguments;  // this program started again, replacing this run
  // The core's own decoded picture of the watched screen and its count; a pipe
  // window decodes for itself instead.
  std::function<std::pair<core::PicturePtr, std::uint64_t>()> latest_picture;
  // How long that picture waited and took to decode; none before the first.
  std::function<std::optional<core::DecodeTiming>()> latest_timing;
  // The watched computer's pointer on that screen, in picture pixels, read live
  // rather than from the last View; none while that screen is not the one watched.
  std::function<std::optional<std::pair<double, double>>(const std::string& peer, std::uint32_t monitor)>
      remote_pointer;
  // The PNG bytes of a phone app's icon the core keeps under that key; null
  // when it has none. A pipe window reads the icons the core sent it instead.
  std::function<std::shared_ptr<const std::string>(const std::string& key)> note_icon;
};
using InProcessPtr = std::shared_ptr<InProcess>;

// Points to physical pixels, cut off, within 0 ... 4294967295.
std::uint32_t physical(float points, float ppp);

class App : public gui::Content {
 public:
  App(core::CoreHandlePtr core, InProcessPtr in_process, AppParts parts);
  ~App() override;
  void frame(ui::Ui& ui, gui::Frame& f) override;
  std::uint8_t appearance() override;

  // Another thread asks the window to end (Ctrl+C, the terminal closing).
  void request_quit() { quit_asked_ = true; }
  const ui::MainState& main() const { return main_; }

 private:
  void first_view(const ui::View& v);
  // The core's latest View, with the demonstration rows in place of the real ones when asked for.
  std::shared_ptr<const ui::View> shown_view();
  std::uint64_t wall_now() const;
  void tray_actions(gui::Frame& f, const ui::View& v);
  void change_setting(const std::function<void(Config&)>& change);
  void send(ipc::Request r) { core::send_request(*core_, std::move(r)); }
  void screenshot(gui::Frame& f);
  void report_window(const ui::View& v);
  // Files let go over a computer's card are sent to it.
  void drop_files(const gui::Frame& f);
  void show_unsaved(const std::string& dir);
  void settings_requests(const ui::View& v);
  // The watched screen: started here or from the environment, shown in its own
  // window while the setting asks for that (screen.cpp).
  void watch_screen(const std::string& peer, std::uint32_t monitor);
  void extend_screen(const std::string& peer);
  // Ends full screen of the window being drawn, when given.
  void stop_watching(gui::Frame* f = nullptr);
  void watch_from_env(const ui::View& v);
  void screen_window(const ui::View& v, gui::Frame& main);
  void screen_frame(ui::Ui& ui, gui::Frame& f);
  // SetViewMonitor with the window's place, when it changed.
  void report_place(const gui::Frame& f);
  bool own_window() const { return main_.watch_window && parts_.loop; }
  bool screen_in_own_window() const { return main_.watched && own_window(); }

  core::CoreHandlePtr core_;
  InProcessPtr in_process_;
  AppParts parts_;
  ui::MainState main_;
  ui::SettingsState settings_;
  ui::SettingsServices settings_services_;
  std::unique_ptr<autostart::LoginList> login_;
  tray::TrayState tray_;
  bool tray_tried_ = false;
  bool first_view_seen_ = false;
  bool quitting_ = false;
  std::atomic<bool> quit_asked_{false};
  std::optional<std::string> send_files_to_;
  std::optional<double> front_reported_at_;
  std::optional<ui::ReportDialog> report_;
  gui::Window* report_window_ = nullptr;
  bool report_closed_ = false;
  struct Shot {
    std::string path;
    double started = -1;
    bool asked = false;
  };
  std::optional<Shot> screenshot_;
  std::optional<ItemsFile> items_;  // SKERRIVALE_ITEMS
  std::uint8_t appearance_ = 0;
  std::int32_t watched_monitor_ = 0;  // -1: a new screen asked for
  gui::Window* screen_window_ = nullptr;
  bool screen_focused_ = false;  // the screen window had the keyboard in its last frame
  std::optional<std::pair<std::string, std::int32_t>> screen_key_;  // what the size was worked out for
  ui::watch::ScreenWindowSize screen_size_;
  ui::watch::PlaceRest screen_rest_;  // the screen window's place, kept once it rests
  void keep_screen_place(const ui::View& v, const std::string& peer, gui::Frame& f);
  // The watched-screen view in the window being drawn (watched.cpp); the host
  // carries out the choices it returns.
  ui::watch::WatchChoices draw_watched(ui::Ui& ui, gui::Frame& f, const ui::View& v, bool own_window, bool& try_again);
  WatchedState watch_;
  // Another computer using this one as a screen: the core starts the watch.
  std::uint64_t last_driver_asks_ = 0;
  bool core_started_watch_ = false;
  bool go_fullscreen_ = false;
  bool own_window_open_ = false;  // the screen window is to come to the front
  bool raise_main_ = false;       // the picture came back to the main window: bring it forward
  bool no_picture_ = false;       // StopDriving went out since the picture was last shown
  void follow_driver(const ui::View& v, gui::Frame& f);
  void main_fullscreen(const ui::View& v, ui::Ui& ui, gui::Frame& f);
  // "Try again" after a failed watch: the same screen, or a new one.
  void watch_again();
  friend class ReportContent;
  friend class ScreenContent;
};

// The window run: SDL2 + OpenGL 3, the App, until the window closes for real.
Result<void> run_app_window(core::CoreHandlePtr core, InProcessPtr in_process, bool start_minimized);

}  // namespace sk::window
