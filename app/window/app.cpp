#include "app/window/app.h"
#include "app/window/screen/decoding.h"
#include "app/window/session.h"

#include "app/logging/logging.h"
#include "core/config/folders/folders.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/pages/links.h"
#include "app/ui/texts.h"
#include "app/ui/theme.h"
#include "app/pages/view_texts.h"
#include "app/pages/setup/welcome.h"
#include "app/instance/instance.h"
#include "app/window/demo_rows.h"
#include "app/window/tray/view_menu.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/thread.h"
#include "core/config/files/files.h"
#include "platform/autostart/autostart.h"
#include "platform/factory/make_platform.h"

namespace sk::window {

namespace {
constexpr std::string_view kTarget = "skerrivale::ui";

// Set by the signal thread, which may outlive the window.
std::atomic<bool> g_quit_asked{false};

}  // namespace

std::uint32_t physical(float points, float ppp) {
  double v = double(points) * double(ppp);
  if (!(v > 0)) return 0;
  if (v > 4294967295.0) return 4294967295u;
  return std::uint32_t(v);
}

namespace {

ui::LinkProblem problem_of(const core::LinkEnd& end) {
  ui::LinkProblem p;
  if (std::holds_alternative<core::Gone>(end)) p.kind = ui::LinkProblem::Kind::Stopped;
  if (auto* m = std::get_if<ipc::HelloMismatch>(&end)) {
    switch (m->kind) {
      case ipc::HelloMismatch::Kind::Older: p.kind = ui::LinkProblem::Kind::Older; break;
      case ipc::HelloMismatch::Kind::Build: p.kind = ui::LinkProblem::Kind::OtherBuild; break;
      case ipc::HelloMismatch::Kind::Version:
        p.kind = ui::LinkProblem::Kind::OtherVersion;
        p.theirs = m->theirs;
        break;
    }
  }
  return p;
}
}  // namespace

// The "Send a report" window's contents.
class ReportContent : public gui::Content {
 public:
  explicit ReportContent(App& app) : app_(&app), items_(ItemsFile::from_env("report")) {}
  void frame(ui::Ui& ui, gui::Frame& f) override {
    draw(ui, f);
    if (items_) items_->write(f);
  }
  std::uint8_t appearance() override { return app_->appearance_; }

 private:
  void draw(ui::Ui& ui, gui::Frame& f) {
    auto v = core::latest_view(*app_->core_);
    if (!app_->report_ || !v) {
      app_->report_window_ = nullptr;
      f.close();
      return;
    }
    ui::ReportOut out;
    bool closing = false;
    ui::report_window_frame(ui, f.close_requested, closing, *app_->report_, *v, out);
    if (out.ask) {
      auto& a = *out.ask;
      switch (a.kind) {
        case ui::ReportAsk::Kind::Send: app_->send(ipc::req::SendReport{a.words, a.about, a.reply_to}); break;
        case ui::ReportAsk::Kind::Save: app_->send(ipc::req::Report{a.words, a.about, a.reply_to, false}); break;
        case ui::ReportAsk::Kind::Stop: app_->send(ipc::req::StopReport{}); break;
      }
    }
    if (out.show_file && app_->parts_.opener) {
      if (auto r = app_->parts_.opener->show_file(*out.show_file); !r)
        log::debug(kTarget, "show in folder: {}", r.error().message());
    }
    if (out.close || closing) {
      app_->report_.reset();
      app_->report_window_ = nullptr;
      f.close();
    }
  }

  App* app_;
  std::optional<ItemsFile> items_;
};

namespace {
// The Settings switch reaches this desktop's autostart entry.
struct DesktopLoginList final : autostart::LoginList {
  Result<void> set_autostart(bool on) override { return autostart::set_autostart(on); }
};
}  // namespace

App::App(core::CoreHandlePtr core, InProcessPtr in_process, AppParts parts)
    : core_(std::move(core)), in_process_(std::move(in_process)), parts_(std::move(parts)) {
  main_.page = ui::page_from_env(std::getenv("SKERRIVALE_TAB"));
  main_.settings_scroll = ui::scroll_from_env(std::getenv("SKERRIVALE_SCROLL"));
  if (const char* shot = std::getenv("SKERRIVALE_SCREENSHOT")) screenshot_ = Shot{shot};
  items_ = ItemsFile::from_env();
  if (std::getenv("SKERRIVALE_REPORT")) report_.emplace();
  core::set_waker(*core_, [] { gui::wake_window(); });
  // Phone app icons: the core's own store beside it, else those it sent over the pipe.
  if (in_process_ && in_process_->note_icon) {
    main_.note_icon_bytes = [look = in_process_->note_icon](const std::string& key)
        -> std::optional<std::shared_ptr<const std::string>> {
      if (auto bytes = look(key)) return bytes;
      return std::nullopt;
    };
  } else {
    main_.note_icon_bytes = [handle = core_.get()](const std::string& key)
        -> std::optional<std::shared_ptr<const std::string>> {
      std::lock_guard lock(handle->icons_mu);
      if (auto it = handle->icons.find(key); it != handle->icons.end()) return it->second;
      return std::nullopt;
    };
  }
  instance::set_repaint([] { gui::wake_window(); });
  auto v = core::latest_view(*core_);
  if (v) main_.watch_window = v->config.watch_window;
  // The loop applies it before the first frame is drawn.
  if (v) appearance_ = std::uint8_t(v->config.appearance);
  if (core_->has_view && v) first_view(*v);
  settings_services_.opener = parts_.opener.get();
  if (in_process_) {
    settings_services_.platform = in_process_->platform.get();
    settings_services_.relaunch_arguments = in_process_->relaunch_arguments;
  }
  login_ = std::make_unique<DesktopLoginList>();
  settings_services_.login = login_.get();
  if (auto dir = config::cache_dir()) settings_services_.log_folder = dir->string();
  if (auto dir = config::config_dir()) settings_services_.config_folder = dir->string();
  settings_services_.detailed_log_this_run = logging::detailed_log_this_run.load();
  main_.settings_page = [this](ui::Ui& u) {
    ui::settings_page(u, *core_, settings_, settings_services_, ui::wall_ms());
  };
  main_.connections_page = [this](ui::Ui& u) { ui::connections_page(u, *core_, settings_, ui::wall_ms()); };
  // A thin window decodes the watched screen itself.
  core::set_window_decoder(*core_, decoding::spawn_window_decoder);
}

App::~App() {
  ui::settings_hidden(settings_, *core_);
  core::set_window_decoder(*core_, nullptr);
  core::set_waker(*core_, {});
  if (in_process_ && in_process_->shutdown) in_process_->shutdown();
}

std::uint8_t App::appearance() { return appearance_; }

std::shared_ptr<const ui::View> App::shown_view() { return ui::demo_rows(core::latest_view(*core_)); }

std::uint64_t App::wall_now() const { return parts_.wall_ms ? parts_.wall_ms() : ui::wall_ms(); }

// The setup steps open by themselves here only, at the first View, not at any
// frame where they are closed: after "Skip setup" or "Finish" a View the core
// sent before it took the change (or one where it refused it) still says the
// setup is not done, and would open them again at once.
void App::first_view(const ui::View& v) {
  first_view_seen_ = true;
  const char* env = std::getenv("SKERRIVALE_WELCOME");
  if (!main_.welcome && ui::welcome_due(v, env)) main_.welcome = ui::welcome_requested(ui::welcome_facts(v, env), env);
  main_.watch_window = v.config.watch_window;
}

void App::change_setting(const std::function<void(Config&)>& change) {
  ui::settings::send_settings_edit(*core_, change);
}

// What the Settings page asked of the window itself.
void App::settings_requests(const ui::View& v) {
  if (std::exchange(settings_.open_report, false) && !report_) report_.emplace();
  if (std::exchange(settings_.show_setup_again, false)) ui::show_setup_again(main_, v);
  if (std::exchange(settings_.open_connections, false)) main_.page = ui::Page::Connections;
  if (std::exchange(settings_.back_to_settings, false)) main_.page = ui::Page::Settings;
  if (settings_.quit_requested) quitting_ = true;
}

void App::tray_actions(gui::Frame& f, const ui::View& v) {
  for (tray::TrayAction& a : tray::take_actions(tray_)) {
    std::visit(
        [&](auto& x) {
          using T = std::decay_t<decltype(x)>;
          namespace act = tray::act;
          namespace req = ipc::req;
          if constexpr (std::is_same_v<T, act::Open>) f.show();
          else if constexpr (std::is_same_v<T, act::Home>) send(req::ReturnHome{});
          else if constexpr (std::is_same_v<T, act::GoTo>) send(req::GoToPeer{x.id});
          else if constexpr (std::is_same_v<T, act::UseAsScreen>) send(req::InviteExtend{x.id});
          else if constexpr (std::is_same_v<T, act::BeScreenFor>) send(req::SetDriver{x.id});
          else if constexpr (std::is_same_v<T, act::TogglePause>) change_setting([](Config& c) { c.enabled = !c.enabled; });
          else if constexpr (std::is_same_v<T, act::PauseClipboard>) send(req::PauseClipboard{x.minutes});
          else if constexpr (std::is_same_v<T, act::SendClipboard>) send(req::SendClipboard{x.id});
          else if constexpr (std::is_same_v<T, act::SendClipboardToAll>) send(req::SendClipboardToAll{});
          else if constexpr (std::is_same_v<T, act::Wake>) send(req::Wake{x.id});
          else if constexpr (std::is_same_v<T, act::SendFiles>) {
            send_files_to_ = x.id;
            f.show();
          } else if constexpr (std::is_same_v<T, act::TestLink>) {
            send(req::TestLink{x.id});
            main_.network_map.selected = x.id;
            main_.page = ui::Page::NetworkMap;
            f.show();
          } else if constexpr (std::is_same_v<T, act::Report>) {
            send(req::Report{"Saved from the tray menu.", std::nullopt, std::nullopt, true});
          } else {
            quitting_ = true;
          }
        },
        a);
  }
  (void)v;
}

void App::screenshot(gui::Frame& f) {
  if (!screenshot_) return;
  if (screenshot_->started < 0) screenshot_->started = f.time;
  if (f.screenshot) {
    if (auto r = gui::write_screenshot(screenshot_->path, *f.screenshot); r)
      log::info(kTarget, "screenshot written to {}", screenshot_->path);
    else
      log::error(kTarget, "screenshot: {}", r.error().message());
  }
  if (!screenshot_->asked) {
    double due = gui::screenshot_delay(std::getenv("SKERRIVALE_SCREENSHOT_AFTER"));
    if (f.time - screenshot_->started > due) {
      screenshot_->asked = true;
      f.request_screenshot();
    } else {
      f.repaint_after(due - (f.time - screenshot_->started) + 0.01);
    }
  }
}

void App::report_window(const ui::View&) {
  if (!report_ || report_window_ || !parts_.loop) return;
  gui::WindowOptions o;
  o.title = "Send a report";
  o.size = {540, 660};
  o.min_size = {420, 420};
  o.keep_items = items_.has_value();
  auto w = parts_.loop->open(o, [this](gui::Window&) { return std::make_unique<ReportContent>(*this); });
  if (!w) {
    log::warn(kTarget, "the report window did not open: {}", w.error().message());
    return;
  }
  report_window_ = *w;
}

// The folder's first entry shown selected, else the folder itself; the files
// are dismissed whatever the opener managed.
void App::show_unsaved(const std::string& dir) {
  if (parts_.opener) {
    std::error_code ec;
    std::filesystem::directory_iterator first(fsutil::path_from_utf8(dir), ec);
    if (!ec && first != std::filesystem::directory_iterator())
      (void)parts_.opener->show_file(fsutil::path_text(first->path()));
    else (void)parts_.opener->open_folder(dir);
  }
  send(ipc::req::DismissUnsaved{});
}

void App::drop_files(const gui::Frame& f) {
  if (f.dropped_files.empty()) return;
  std::vector<std::string> paths;
  for (const auto& p : f.dropped_files)
    if (!p.empty()) paths.push_back(p);
  if (paths.empty() || !f.drop_point) return;
  if (auto to = ui::computers::drop_target(main_.card_rects, *f.drop_point)) send(ipc::req::SendFiles{*to, paths});
}

void App::frame(ui::Ui& ui, gui::Frame& f) {
  if (quit_asked_.exchange(false) || g_quit_asked.exchange(false)) quitting_ = true;
  if (in_process_ && in_process_->view_taken) in_process_->view_taken();
  core::refresh_view(*core_);
  auto v = shown_view();
  if (!v) return;
  if (!first_view_seen_ && core_->has_view) first_view(*v);
  // A frame already drawn in the old look is followed at once by one in the new.
  const auto appearance = std::uint8_t(v->config.appearance);
  if (std::exchange(appearance_, appearance) != appearance) f.repaint_after(0);
  main_.link = problem_of(core::read_link_end(*core_));
  follow_driver(*v, f);
  if (ui::follow_update_asks(settings_, *v, f.time)) {
    main_.page = ui::Page::Settings;
    f.show();
  }
  ui::settings_tick(settings_, *core_, f.time);
  if (settings_.name.last_edit) f.repaint_after(0.5);

  bool live = main_.page == ui::Page::LayoutMap && !main_.welcome && !f.minimized && !f.hidden;
  core::send_live_pointer(*core_, live);
  f.repaint_after(1.0);

  // A later copy of the program asked this one to show itself.
  if (instance::show_window.exchange(false)) f.show();
  if (std::exchange(raise_main_, false)) {
    if (f.minimized) f.show();
    else f.focus();
  }

  if (!tray_tried_) {
    tray_tried_ = true;
    tray::create_tray(tray_, std::move(parts_.tray), [] { gui::wake_window(); });
  }
  tray_actions(f, *v);
  v = shown_view();  // a toggled setting shows in this frame

  bool front = f.focused || (screen_window_ && screen_focused_) || report_.has_value();
  if (front) {
    if (!front_reported_at_ || f.time - *front_reported_at_ >= 30) {
      send(ipc::req::WindowInFront{});
      front_reported_at_ = f.time;
    }
  } else {
    front_reported_at_.reset();
  }
  if (v->status.quitting_for_update && !quitting_) quitting_ = true;
  if (f.close_requested) {
    // A hotkey being recorded would otherwise take the next keys pressed anywhere.
    ui::settings_hidden(settings_, *core_);
    if (!quitting_) {
      f.cancel_close();
      if (tray_.icon) f.hide();
      else f.minimize();
    }
  }

  // Drawing.
  if (!screen_in_own_window()) {
    send(ipc::req::SetViewSize{physical(f.inner_size.x, f.pixels_per_point),
                               physical(f.inner_size.y, f.pixels_per_point)});
    report_place(f);
  }
  screenshot(f);
  if (items_) items_->write(f);
  if (auto to = std::exchange(send_files_to_, std::nullopt)) {
    if (auto r = ui::choose_files_to_send(parts_.picker.get(), *to, ui::peer_name(*v, *to), main_.send_files_errors))
      send(std::move(*r));
  }
  if (const char* name = std::getenv("SKERRIVALE_TEST_LINK"); name && text::is_valid_utf8(name)) {
    for (const ui::Row& r : v->rows) {
      if (r.name != name || !r.online) continue;
      if (!v->status.link_tests.count(r.id)) {
        log::info(kTarget, "SKERRIVALE_TEST_LINK: testing the link to {}", r.name);
        send(ipc::req::TestLink{r.id});
        main_.network_map.selected = r.id;
      }
      break;
    }
  }
  watch_from_env(*v);
  screen_window(*v, f);
  report_window(*v);
  main_fullscreen(*v, ui, f);

  ui::Wishes wishes;
  main_.pointer.reset();
  if (in_process_ && in_process_->platform) {
    if (auto c = in_process_->platform->cursor_position()) main_.pointer = Point{c->x, c->y};
  }
  main_.watched_monitor = watched_monitor_;
  bool watched_drawn = false;
  main_.watched_page = [this, &f, v, &watched_drawn](ui::Ui& u) {
    watched_drawn = true;
    bool again = false;
    ui::watch::WatchChoices c = draw_watched(u, f, *v, false, again);
    if (again) watch_again();
    if (c.black_out) send(ipc::req::BlackOut{*c.black_out});
    if (c.toggle_full_screen) f.set_fullscreen(!f.fullscreen);
    if (c.own_window == true) {
      if (f.fullscreen) f.set_fullscreen(false);
      main_.watch_window = true;
      change_setting([](Config& cf) { cf.watch_window = true; });
      main_.page = ui::Page::LayoutMap;
      own_window_open_ = true;
    }
    if (c.stop) stop_watching(&f);
  };
  ui::draw_main(ui, main_, *v, wishes, wall_now());
  main_.watched_page = nullptr;
  // Another page in the picture's place pauses its timings.
  if (!watched_drawn && !own_window()) watch_.timing_live = false;
  if (wishes.watch_again) watch_again();
  drop_files(f);
  for (auto& r : wishes.map.requests) send(std::move(r));
  for (auto& r : ui::notices::strip_requests(wishes.strip, main_.declined_cables)) send(std::move(r));
  if (wishes.map.tab == 1) main_.page = ui::Page::NetworkMap;
  if (wishes.map.tab == 0) main_.page = ui::Page::LayoutMap;
  if (wishes.map.new_screen) extend_screen(*wishes.map.new_screen);
  if (wishes.map.watch) watch_screen(wishes.map.watch->first, wishes.map.watch->second);
  if (wishes.answer.answer) send(*wishes.answer.answer);
  for (auto& r : ui::setup_requests(wishes.setup)) send(std::move(r));
  if (wishes.setup.open_download && parts_.opener) {
    if (auto r = parts_.opener->open_web(std::string(ui::links::kDownload)); !r)
      log::warn(kTarget, "cannot open the download page: {}", r.error().message());
  }
  ui::CardEffects& cards = wishes.cards;
  for (auto& r : cards.requests) send(std::move(r));
  for (auto& r : ui::notices::nudge_requests(wishes.nudge)) send(std::move(r));
  for (auto& r : wishes.notes) send(std::move(r));
  if (cards.send_files_to) send_files_to_ = cards.send_files_to;
  if (cards.map_focus) main_.network_map.selected = cards.map_focus;
  if (cards.show_network_map) main_.page = ui::Page::NetworkMap;
  if (cards.show_connections) main_.page = ui::Page::Connections;
  if (cards.new_screen) extend_screen(*cards.new_screen);
  if (cards.watch) watch_screen(cards.watch->first, cards.watch->second);
  settings_requests(*v);
  if (wishes.enabled) {
    bool on = *wishes.enabled;
    change_setting([on](Config& c) { c.enabled = on; });
  }
  if (wishes.welcome_done) change_setting([](Config& c) { c.welcome_done = true; });
  if (wishes.show_unsaved) show_unsaved(*wishes.show_unsaved);
  if (screen_window_ && main_.page == ui::Page::WatchedScreen) main_.page = ui::Page::LayoutMap;
  // Nothing here can drive the watched computer while no picture shows: say so
  // once each time the picture goes.
  bool no_picture = !screen_window_ && main_.page != ui::Page::WatchedScreen;
  if (no_picture && !no_picture_) send(ipc::req::StopDriving{});
  no_picture_ = no_picture;
  if (std::exchange(main_.scroll_to_clipboard, false)) settings_.scroll_to_clipboard_history = true;
  if (main_.page != ui::Page::Settings) ui::settings_hidden(settings_, *core_);
  tray::tray_menu_items(tray_, shown_view(), std::chrono::steady_clock::now(), ui::wall_ms());
  if (quitting_) {
    ui::settings_hidden(settings_, *core_);
    f.close();
  }
}

// Escape leaves full screen; a wish for it is met on the watched-screen page;
// the view is bare while it stands in as a screen of the computer driving this one.
void App::main_fullscreen(const ui::View& v, ui::Ui& ui, gui::Frame& f) {
  const auto& keys = ui.context().input().keys;
  if (f.fullscreen && std::find(keys.begin(), keys.end(), ui::Key::Escape) != keys.end()) f.set_fullscreen(false);
  if (!screen_window_ && std::exchange(go_fullscreen_, false) && main_.page == ui::Page::WatchedScreen &&
      !f.fullscreen)
    f.set_fullscreen(true);
  main_.fullscreen = f.fullscreen && main_.page == ui::Page::WatchedScreen;
  main_.bare = main_.fullscreen && ui::watch::view_is_bare(v);
  if (!screen_window_) core::send_watch_request(*core_, main_.bare);
}

Result<void> run_app_window(core::CoreHandlePtr core, InProcessPtr in_process, bool start_minimized) {
  gui::choose_renderer(std::getenv("SKERRIVALE_RENDERER"));
  PlatformPtr platform = in_process && in_process->platform ? in_process->platform : platform::make_platform();
  auto loop = gui::Loop::start(platform.get());
  if (!loop) return loop.error();
  gui::WindowOptions o;
  o.size = gui::window_size_from(std::getenv("SKERRIVALE_WINDOW"));
  o.start_minimized = start_minimized;
  // The items are kept only for a driver that asked for them.
  if (const char* items = std::getenv("SKERRIVALE_ITEMS"); items && *items) o.keep_items = true;
  App* app = nullptr;
  AppParts parts;
  parts.tray = tray::make_system_tray();
  parts.opener = ui::make_system_opener();
  parts.picker = ui::make_file_picker();
  parts.loop = loop->get();
  auto w = (*loop)->open(o, [&](gui::Window&) {
    auto a = std::make_unique<App>(core, in_process, std::move(parts));
    app = a.get();
    return a;
  });
  if (!w) return w.error();
  // Ctrl+C and the terminal going end the window.
  (void)app;
  on_end_request([] {
    g_quit_asked = true;
    gui::wake_window();
  });
  return (*loop)->run();
}

}  // namespace sk::window
