// This computer as a screen for another: the driving computer asks, the core
// starts the watch of the new screen, and the window shows it full screen.

#include "app/window/app.h"

namespace sk::window {

void App::follow_driver(const ui::View& v, gui::Frame& f) {
  const ui::Status& s = v.status;
  if (core_started_watch_) {
    if (!s.driver && s.watch_error) core_started_watch_ = false;
    else if (s.driver) go_fullscreen_ = true;
  }
  if (s.driver_asks == last_driver_asks_) return;
  last_driver_asks_ = s.driver_asks;
  if (!s.driver_asked) {
    go_fullscreen_ = false;
    core_started_watch_ = false;
    if (!s.watching) stop_watching(&f);
    return;
  }
  main_.watched = *s.driver_asked;
  watched_monitor_ = -1;
  // A new watch: the last one's picture and bar timer are not this one's.
  watch_.release_texture();
  watch_.bar_until.reset();
  if (own_window()) {
    own_window_open_ = true;
    if (f.minimized || f.hidden) f.show();
  } else {
    main_.page = ui::Page::WatchedScreen;
    f.show();
  }
  core_started_watch_ = true;
  if (s.driver) go_fullscreen_ = true;
}

}  // namespace sk::window
