// The watched screen from the window's side: starting and stopping a watch,
// the environment switches that start one, and the window of its own it opens
// in while the setting asks for that.

#include <cstdlib>

#include "app/pages/frame/frame.h"
#include "app/pages/settings/settings_notices.h"
#include "app/pages/watch/watch_bar.h"
#include "app/window/app.h"
#include "core/base/log.h"
#include "core/base/text.h"

namespace sk::window {

namespace {
constexpr std::string_view kTarget = "skerrivale::ui";

const char* unicode_env(const char* name) {
  const char* v = std::getenv(name);
  return v && text::is_valid_utf8(v) ? v : nullptr;
}
}  // namespace

// The watched screen's window of its own.
class ScreenContent : public gui::Content {
 public:
  explicit ScreenContent(App& app) : app_(&app), items_(ItemsFile::from_env("screen")) {}
  void frame(ui::Ui& ui, gui::Frame& f) override {
    app_->screen_frame(ui, f);
    if (items_) items_->write(f);
  }
  std::uint8_t appearance() override { return app_->appearance_; }

 private:
  App* app_;
  std::optional<ItemsFile> items_;
};

void App::watch_screen(const std::string& peer, std::uint32_t monitor) {
  // The same screen again only brings its view forward: its own window, or
  // nothing at all when the main window shows it already.
  if (main_.watched == peer && watched_monitor_ == std::int32_t(monitor)) {
    if (own_window()) {
      own_window_open_ = true;
      return;
    }
    if (main_.page == ui::Page::WatchedScreen) return;
  }
  send(ipc::req::Watch{peer, monitor});
  watch_ = WatchedState{};
  main_.watched = peer;
  watched_monitor_ = std::int32_t(monitor);
  if (own_window()) own_window_open_ = true;
  else main_.page = ui::Page::WatchedScreen;
}

void App::extend_screen(const std::string& peer) {
  send(ipc::req::Extend{peer});
  watch_ = WatchedState{};
  main_.watched = peer;
  watched_monitor_ = -1;
  if (own_window()) own_window_open_ = true;
  else main_.page = ui::Page::WatchedScreen;
}

void App::watch_again() {
  if (!main_.watched) return;
  if (watched_monitor_ >= 0) send(ipc::req::Watch{*main_.watched, std::uint32_t(watched_monitor_)});
  else send(ipc::req::Extend{*main_.watched});
}

void App::stop_watching(gui::Frame* f) {
  if (!main_.watched) return;
  send(ipc::req::StopWatching{});
  watch_ = WatchedState{};
  main_.watched.reset();
  if (main_.page == ui::Page::WatchedScreen) main_.page = ui::Page::LayoutMap;
  if (f && f->fullscreen) f->set_fullscreen(false);
}

// SKERRIVALE_WATCH and SKERRIVALE_EXTEND: each acts once its computer appears.
void App::watch_from_env(const ui::View& v) {
  if (main_.watched || !std::holds_alternative<ui::capture::Ready>(v.status.screen_decode)) return;
  if (const char* name = unicode_env("SKERRIVALE_WATCH")) {
    for (const ui::Row& r : v.rows) {
      if (r.name != name || !r.online || !r.link || !r.info || !r.info->mirroring) continue;
      if (r.link->direct != true && !r.info->mirrors_relayed) continue;
      log::info(kTarget, "SKERRIVALE_WATCH: watching {}", r.name);
      watch_screen(r.id, 0);
      return;
    }
  }
  if (const char* name = unicode_env("SKERRIVALE_EXTEND")) {
    for (const ui::Row& r : v.rows) {
      if (r.name != name || !r.online || !r.link || r.link->direct != true || !r.info || !r.info->extending) continue;
      log::info(kTarget, "SKERRIVALE_EXTEND: asking {} for a new screen", r.name);
      extend_screen(r.id);
      return;
    }
  }
}

void App::report_place(const gui::Frame& f) {
  std::optional<ipc::ViewRect> rect;
  if (auto p = ui::watch::viewport_geometry({f.pixels_per_point, f.monitor_size, f.outer_rect}))
    rect = ipc::ViewRect{p->x, p->y, p->width, p->height};
  core::send_watch_request_queued(*core_, rect);
}

void App::screen_window(const ui::View& v, gui::Frame& main) {
  if (!screen_in_own_window()) {
    screen_key_.reset();
    return;
  }
  std::pair key{*main_.watched, watched_monitor_};
  if (screen_key_ != key) {
    screen_size_ = ui::watch::screen_window_size(v, key.first, key.second, main.monitor_size);
    screen_key_ = key;
  }
  if (screen_window_) return;
  gui::WindowOptions o;
  o.title = ui::watch::screen_window_title(v, key.first, key.second);
  o.size = screen_size_.size;
  o.min_size = ui::watch::kScreenWindowMin;
  o.borderless = true;
  o.keep_items = items_.has_value();
  auto w = parts_.loop->open(o, [this](gui::Window&) { return std::make_unique<ScreenContent>(*this); });
  if (!w) {
    log::warn(kTarget, "the screen window did not open: {}", w.error().message());
    main_.watch_window = false;  // the picture stays in the main window
    return;
  }
  screen_window_ = *w;
  screen_focused_ = false;
}

void App::screen_frame(ui::Ui& ui, gui::Frame& f) {
  auto v = shown_view();
  if (!v || !screen_in_own_window() || quitting_) {
    screen_window_ = nullptr;
    f.close();
    return;
  }
  const std::string peer = *main_.watched;
  screen_focused_ = f.focused;
  if (auto at = std::exchange(screen_size_.restore_at, std::nullopt)) f.move_to(int(at->x), int(at->y));
  f.set_title(ui::watch::screen_window_title(*v, peer, watched_monitor_));
  send(ipc::req::SetViewSize{physical(f.inner_size.x, f.pixels_per_point), physical(f.inner_size.y, f.pixels_per_point)});
  report_place(f);
  bool escape = false;
  for (ui::Key k : ui.context().input().keys) escape |= k == ui::Key::Escape;
  if (f.fullscreen && escape) f.set_fullscreen(false);
  if (std::exchange(own_window_open_, false)) f.focus();
  if (std::exchange(go_fullscreen_, false) && !f.fullscreen) f.set_fullscreen(true);
  core::send_watch_request(*core_, f.fullscreen && ui::watch::view_is_bare(*v));
  // Closing asked: the watch stops and this frame shows nothing more.
  if (f.close_requested) {
    stop_watching(&f);
    screen_window_ = nullptr;
    f.close();
    return;
  }

  // Over the resize borders the pointer is the frame's, not the picture's, and
  // shows which way the window would go.
  const ui::Input& in = ui.context().input();
  bool held = in.primary_down && !in.primary_pressed;
  ui::Border border = ui::Border::None;
  if (!f.fullscreen && !f.maximized && !held && in.pointer) border = ui::resize_border(ui.region(), *in.pointer);
  watch_.pointer_on_frame = border != ui::Border::None;
  ui::watch::WatchChoices choices;
  bool try_again = false;
  // A shown picture goes edge to edge on its black backdrop.
  float margin = watch_.showing_picture ? 0 : 10;
  ui.child(ui.region().shrink(margin), [&](ui::Ui& inner) { choices = draw_watched(inner, f, *v, true, try_again); });
  watch_.pointer_on_frame = false;
  if (border != ui::Border::None) ui.set_cursor(ui::resize_cursor(border));
  if (try_again) watch_again();
  if (choices.toggle_maximised) f.set_maximized(!f.maximized);
  if (choices.black_out) send(ipc::req::BlackOut{*choices.black_out});
  if (choices.toggle_full_screen) f.set_fullscreen(!f.fullscreen);
  if (choices.fit && !watch_.showing_picture) f.resize_to(ui::watch::screen_window_size(*v, peer, watched_monitor_, f.monitor_size, false).size);
  if (choices.own_window == false) {
    if (f.fullscreen) f.set_fullscreen(false);
    main_.watch_window = false;
    change_setting([](Config& c) { c.watch_window = false; });
    main_.page = ui::Page::WatchedScreen;
    raise_main_ = true;
  }
  if (choices.stop) {
    stop_watching(&f);
  } else {
    keep_screen_place(*v, peer, f);
  }
  if (!screen_in_own_window()) {
    screen_window_ = nullptr;
    f.close();
  }
}

// Remembers where the window rests, once it has stayed a second in one place.
void App::keep_screen_place(const ui::View& v, const std::string& peer, gui::Frame& f) {
  if (!f.outer_rect) return;
  if (f.fullscreen || f.maximized || f.minimized) {
    screen_rest_.forget();
    return;
  }
  WatchPlace place = ui::watch::place_of(*f.outer_rect, f.inner_size, f.pixels_per_point);
  auto step = screen_rest_.look(place, f.time);
  if (step.wake_in) f.repaint_after(*step.wake_in);
  if (!step.save) return;
  // A made screen's number is never known here: its window keeps its place under -1, which
  // no real screen has, and finds it there the next time a screen is made on that computer.
  std::string key = ui::watch::watch_place_key(peer, watched_monitor_);
  auto it = v.config.watch_places.find(key);
  if (it != v.config.watch_places.end() && it->second == place) return;
  ui::settings::send_settings_edit(*core_, [&](Config& c) { c.watch_places[key] = place; });
}

}  // namespace sk::window
