// The watched-screen view, in the main window's page or the screen window of
// its own: the decoded picture on the graphics card (or converted here), the
// other computer's pointer over it, the timing line, the floating bar or the
// full-screen hint, the input it forwards, the texts while no picture shows,
// and the fitting of its own window to the picture's shape.

#include <cmath>

#include <fmt/format.h>

#include "app/pages/frame/frame.h"
#include "app/pages/frame/phone_strip.h"
#include "app/pages/settings/settings_notices.h"
#include "app/pages/watch/watch_bar.h"
#include "app/pages/watch/forward_input.h"
#include "app/pages/watch/screen_hotkeys.h"
#include "app/pages/watch/timing_overlay.h"
#include "app/runtime/screens/screens.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/window/app.h"
#include "platform/picture/picture.h"

namespace sk::window {

namespace {

struct Rgba {
  std::uint32_t width, height;
  const std::vector<std::uint8_t>& rgba;
};

std::pair<std::uint32_t, std::uint32_t> size_of(const video::DecodedPicture& p) {
  return std::visit([](const auto& x) { return std::pair{x.width, x.height}; }, p);
}

// The bar's Mirror/Extend drop-down: the watched computer's screens, the settings
// and the caption of what comes; a computer without monitors offers only the picture.
ui::watch::ScreenChoices choices_for(const ui::View& v, const std::string& id, const DeviceInfo* peer,
                                     const ui::Watching* w) {
  ui::watch::ScreenChoices c;
  c.picture_only = peer && peer->monitors.empty();
  if (peer)
    for (std::size_t i = 0; i < peer->monitors.size(); ++i) {
      // The screen this computer added there is what is watched, not a screen to pick.
      if (w && w->extended && i == w->monitor) continue;
      const auto& r = peer->monitors[i].rect;
      c.screens.push_back({std::uint32_t(i), std::uint32_t(std::max(0, r.w)), std::uint32_t(std::max(0, r.h))});
    }
  if (w && !w->extended) c.screen = w->monitor;
  c.extend_default = w && w->extended;
  // The core's own record of a way asked for and not yet in effect.
  if (v.status.mirror_asked == id) c.extend_override = false;
  else if (v.status.driver == id && !(w && w->extended)) c.extend_override = true;
  if (w && w->plan) {
    std::string caption = fmt::format("{}\u00D7{} \u00B7 {} fps", w->plan->width, w->plan->height, w->plan->fps);
    if (w->source && w->source->bitrate_kbps != 0)
      caption += fmt::format(" \u00B7 {:.1f} Mbit/s", double(w->source->bitrate_kbps) / 1000);
    c.footnote = std::move(caption);
  }
  c.desk = v.config.screen_desk;
  c.picture = v.config.screen_motion;
  // Why the other computer cannot be watched or asked for a screen from here;
  // the way it cannot take is greyed out with the reason as its hover text.
  const ui::Link* link = nullptr;
  if (auto it = v.status.connected.find(id); it != v.status.connected.end()) link = &it->second;
  auto refused = runtime::screen_refusal_text(v.status.screen_decode, peer, link);
  c.mirror_unavailable = std::move(refused.watch);
  c.extend_unavailable = std::move(refused.extend);
  return c;
}

void draw_remote_pointer(ui::Ui& ui, ui::Rect r, ui::Vec2 at) {
  if (ui.measuring()) return;
  ui.context().backend().push_clip(r, ui.layer());
  auto pts = [&](std::initializer_list<ui::Vec2> l) {
    std::vector<ui::Vec2> out;
    for (ui::Vec2 p : l) out.push_back(at + p);
    return out;
  };
  ui.painter().fill_convex(pts({{0, 0}, {0, 19.55f}, {14.375f, 13.57f}}), ui::kWhite);
  ui.painter().fill_convex(pts({{4.83f, 15.18f}, {8.05f, 22.425f}, {11.73f, 20.7f}, {8.625f, 13.8f}}), ui::kWhite);
  ui.painter().polyline(pts({{0, 0}, {0, 19.55f}, {4.83f, 15.18f}, {8.05f, 22.425f}, {11.73f, 20.7f}, {8.625f, 13.8f},
                             {14.375f, 13.57f}}),
                        ui::Color{0, 0, 0, 200}, 1.4f, true);
  ui.context().backend().pop_clip(ui.layer());
}

}  // namespace

ui::watch::WatchChoices App::draw_watched(ui::Ui& ui, gui::Frame& f, const ui::View& v, bool own_window,
                                          bool& try_again) {
  WatchedState& st = watch_;
  ui::watch::WatchChoices choices;
  const double now = f.time;
  auto repaint_at = [&](double at) { f.repaint_after(std::max(0.0, at - now)); };
  // 1.
  if (!main_.watched) {
    main_.page = ui::Page::LayoutMap;
    return choices;
  }
  const std::string peer = *main_.watched;
  const auto& watching = v.status.watching;
  // 2.
  if (watched_monitor_ == -1 && watching && watching->peer == peer) watched_monitor_ = std::int32_t(watching->monitor);
  // 3. A show-as choice lasts until the status reflects it.
  if (auto& p = st.pending_show) {
    const bool error = v.status.watch_error.has_value();
    if (p->peer != peer || now - p->since > 150) {
      p.reset();
    } else if (watching && watching->peer == p->peer) {
      if (std::int32_t(watching->monitor) != watched_monitor_) {
        if (screen_key_ && screen_key_->first == peer && screen_key_->second == watched_monitor_)
          screen_key_->second = std::int32_t(watching->monitor);
        watched_monitor_ = std::int32_t(watching->monitor);
      }
      bool done = watching->extended == p->extended && watching->plan;
      if (done || (error && now - p->since > 1)) p.reset();
    } else if (error && now - p->since > 1) {
      p.reset();
    }
  }
  // 4.
  const DeviceInfo* info = nullptr;
  if (auto it = v.engine.peers.find(peer); it != v.engine.peers.end()) info = &it->second;
  const std::string name = info ? info->name : std::string("that computer");
  const bool can_control = info && (!info->monitors.empty() || info->accepts_input);
  // 5. Picture intake.
  core::PicturePtr pic;
  std::uint64_t count = 0;
  if (core_->decoder_feed) {
    std::tie(pic, count) = core::latest_picture(*core_->decoder_feed);
  } else if (in_process_ && in_process_->latest_picture) {
    std::tie(pic, count) = in_process_->latest_picture();
  }
  bool gpu = false;
  if (!pic) {
    st.release_texture();
  } else if (!std::holds_alternative<video::RgbaPicture>(*pic) && ui.painter().draws_screen_pictures()) {
    gpu = true;
    st.release_texture();
  } else if (!(st.has_texture && st.picture_serial == count) && !std::holds_alternative<video::SharedPicture>(*pic)) {
    const picture::PictureBytes bytes = picture::convert_parallel(*pic);
    auto [w, h] = size_of(*pic);
    if (bytes.bytes().size() >= std::size_t(w) * h * 4 && w > 0 && h > 0) {
      st.rgba.assign(bytes.bytes().begin(), bytes.bytes().end());
      st.width = w, st.height = h;
      st.has_texture = true;
      st.picture_serial = count;
    }
  }
  const bool has_picture = gpu || st.has_texture;
  // 6. Local timing samples.
  if (v.config.screen_timings) {
    // A pipe window times its own decoder; one in the core's process, the core's.
    std::optional<core::DecodeTiming> t;
    if (core_->decoder_feed) t = core::latest_timing(*core_->decoder_feed);
    else if (in_process_ && in_process_->latest_timing) t = in_process_->latest_timing();
    if (t && t->frames != st.last_timing_frames) {
      st.last_timing_frames = t->frames;
      // After a pause the latest picture only marks where the samples begin: its
      // age is the pause's, not the drawing's.
      if (st.timing_live) {
        ui::watch::add_sample(st.samples.wait, t->wait_ms);
        ui::watch::add_sample(st.samples.decode, t->decode_ms);
        auto age = std::chrono::steady_clock::now() - t->at;
        ui::watch::add_sample(st.samples.draw, std::max(0.0f, std::chrono::duration<float>(age).count() * 1000.0f));
      }
    }
    st.timing_live = true;
  } else {
    st.timing_live = false;
  }
  // 7. This frame's state.
  const bool matches = watching && watching->peer == peer && std::int32_t(watching->monitor) == watched_monitor_;
  const bool screen_mode = v.status.driver == peer && f.fullscreen && matches && v.status.mirroring.empty() &&
                           watching->plan && watching->extended && has_picture;
  if (!screen_mode) st.hint_since.reset();
  const bool showing = matches && watching->plan && has_picture;
  st.showing_picture = showing;
  if (matches) {
    if (watching->dropped > st.dropped_seen) st.dropped_at = now;
    st.dropped_seen = watching->dropped;
  } else {
    st.dropped_seen = 0;
    st.dropped_at.reset();
  }
  const bool dropped_recently = st.dropped_at && now - *st.dropped_at < 5;
  if (dropped_recently) repaint_at(*st.dropped_at + 5);
  if (matches && watching->blackout_note) {
    if (st.shown_note != watching->blackout_note) {
      st.shown_note = watching->blackout_note;
      st.bar_until = now + 1.2;
    }
  } else {
    st.shown_note.reset();
  }
  ui::watch::WatchBarState bar = ui::watch::screen_bar_state(v, peer, watched_monitor_, own_window, f.fullscreen);
  bar.peer_name = name;
  bar.dropped = dropped_recently ? std::optional<std::uint64_t>(st.dropped_seen) : std::nullopt;
  bar.can_drive = can_control;
  bar.can_fit = own_window && !f.maximized && !f.fullscreen && showing;
  bar.blackout_allowed = info && info->privacy;
  if (matches && watching->plan) {
    bool applies = (info && info->privacy) || watching->blackout || watching->blackout_note;
    bar.blackout = {applies, watching->blackout_note};
  }
  bar.mirror_extend = choices_for(v, peer, info, watching && watching->peer == peer ? &*watching : nullptr);

  const ui::Rect whole = ui.region();
  const ui::Input& in = ui.context().input();
  const std::optional<ui::Vec2> p = in.pointer;
  auto floating_bar = [&](ui::Ui& u) {
    ui::watch::bar_frame(u, [&](ui::Ui& b) { ui::watch::watch_panel_row(b, bar, choices); });
  };
  // The header moves a frameless screen window, but not one that is full screen. A
  // press on a drag area goes to the window system, not to the window: it moves
  // the window, and a double click there maximises it as on any caption (Windows);
  // the bar, no drag area but its grip, maximises it here.
  auto header = [&](ui::Ui& u) {
    ui::Rect r = ui::watch::watch_top_bar(u, bar, choices);
    if (!own_window || f.fullscreen || u.measuring()) return;
    u.drag_area(r);
    if (p && r.contains(*p) && u.context().drag_at(*p)) u.set_cursor(ui::CursorShape::Grab);
  };
  // 8. The header over the texts while no picture shows; a phone whose screen
  // is agreed has its line about tapping and typing on it, picture or not.
  const bool header_drawn = !screen_mode && !showing;
  if (header_drawn) header(ui);
  const bool phone_line = info && info->monitors.empty() && !can_control && matches && watching->plan;
  bool ask_input = false;
  if (phone_line)
    ui.horizontal_wrapped([&](ui::Ui& row) { ui::phone_control_strip(row, {v, peer, ask_input, name}, wall_now()); });
  if (header_drawn) ui.add_space(4);
  if (showing) {
    // 9. Placement, in what the phone's line leaves.
    const ui::Rect a = phone_line ? ui::Rect{{whole.min.x, ui.cursor().y}, whole.max} : whole;
    auto [pw, ph] = pic ? size_of(*pic) : std::pair{st.width, st.height};
    const float s = f.pixels_per_point;
    ui::Vec2 P{float(pw), float(ph)};
    ui::Rect r;
    if (screen_mode && P.x / s <= a.width() + 0.5f && P.y / s <= a.height() + 0.5f) {
      ui::Vec2 size = P * (1 / s);
      ui::Vec2 corner = a.center() - size * 0.5f;
      corner = {std::round(s * corner.x) / s, std::round(s * corner.y) / s};
      r = ui::Rect::from_size(corner, size);
    } else {
      float k = std::min(a.width() / P.x, a.height() / P.y);
      if (std::isnan(a.height() / P.y)) k = a.width() / P.x;
      ui::Vec2 size = P * k;
      r = ui::Rect::from_size(a.center() - size * 0.5f, size);
    }
    // The card's picture is opaque: what lies under it is not drawn.
    const ui::Rect under = gpu ? r : ui::Rect{};
    if (!own_window && !screen_mode) {
      ui.painter().fill_rect_around(a, under, ui::theme::light() ? ui::Color{233, 235, 241, 255} : ui::Color{13, 15, 19, 255}, 6);
    } else {
      ui.painter().fill_rect_around(a, under, ui::kBlack);
    }
    if (gpu) ui.painter().screen_picture(r, pic, count);
    else ui.painter().image(r, fmt::format("watched-screen {}", st.picture_serial), Rgba{st.width, st.height, st.rgba});
    // Where the picture lies, for a driver that reads what the window drew.
    ui.record({ui::ItemKind::Custom, 0, "watched screen", 0, ui::Family::Proportional, ui::kBlack, r, true, false, {}, 0});
    // 10. The other computer's pointer.
    std::optional<std::pair<double, double>> pointer;
    if (in_process_ && in_process_->remote_pointer) pointer = in_process_->remote_pointer(watching->peer, watching->monitor);
    else if (watching->pointer) pointer = std::pair{double(watching->pointer->x), double(watching->pointer->y)};
    if (pointer && P.x > 0 && P.y > 0) {
      ui::Vec2 at = r.min + ui::Vec2{float(pointer->first) / P.x * r.width(), float(pointer->second) / P.y * r.height()};
      draw_remote_pointer(ui, r, at);
    }
    // 11.
    if (v.config.screen_timings) {
      std::optional<ui::Link> link;
      if (auto it = v.status.connected.find(peer); it != v.status.connected.end()) link = it->second;
      ui::watch::draw_timing_overlay(ui, r, ui::watch::timing_line(*watching, link, st.samples));
    }
    // 12. The floating bar, or the hint in screen mode.
    bool on_frame = st.pointer_on_frame;
    if (!screen_mode) {
      ui::Rect b = st.bar_rect && std::abs(st.bar_rect->center().x - a.center().x) <= 1
                       ? *st.bar_rect
                       : ui::Rect::from_size({a.center().x - 180, a.min.y + 8}, {360, 32});
      bool reason = r.min.y - a.min.y >= b.height() + 12 || st.menu_open ||
                    (p && p->y >= a.min.y && p->y <= b.max.y + 12 && p->x >= b.min.x - 24 && p->x <= b.max.x + 24);
      if (reason) st.bar_until = now + 1.2;
      if (!st.bar_until) st.bar_until = now + 3;
      const bool wanted = now < *st.bar_until;
      if (wanted) repaint_at(*st.bar_until);
      float opacity = wanted ? 1.f : 0.f;
      if (st.bar_fade) opacity = ui::watch::fade_step(st.bar_fade->first, wanted, now - st.bar_fade->second);
      st.bar_fade = std::pair{opacity, now};
      if (opacity != (wanted ? 1.f : 0.f)) f.repaint_after(0);
      if (opacity > 0) {
        ui::Vec2 size = ui.measure(floating_bar);
        ui::Rect area = ui::Rect::from_size({a.center().x - size.x / 2, a.min.y + 8}, size);
        ui::watch::faded(ui, opacity, [&](ui::Ui& u) { u.child(area, floating_bar); });
        st.bar_rect = area;
        if (f.focused && in.primary_double_clicked && p && area.contains(*p) && own_window && !f.fullscreen)
          choices.toggle_maximised = true;
        on_frame |= (p && area.contains(*p)) || (choices.menu_area && p && choices.menu_area->contains(*p));
      }
    } else {
      if (p && (!st.pointer_seen || st.pointer_seen->first != *p)) st.pointer_seen = std::pair{*p, now};
      bool moved_lately = st.pointer_seen && now - st.pointer_seen->second < 1.5;
      if (moved_lately) repaint_at(st.pointer_seen->second + 1.5);
      else if (st.pointer_seen) ui.set_cursor(ui::CursorShape::Hidden);
      if (!st.hint_since) st.hint_since = now;
      bool early = now - *st.hint_since < 4;
      if (early) repaint_at(*st.hint_since + 4);
      if (early || moved_lately) {
        std::string text = "Esc leaves full screen";
        if (bar.stop_chord) text += fmt::format("   ·   {} stops being a screen", *bar.stop_chord);
        ui::Vec2 size = ui.context().backend().measure_text(text, 14, ui::Family::Proportional, 0);
        ui::Vec2 at{r.center().x - size.x / 2, r.max.y - 36 - size.y};
        ui.painter().fill_rect({at - ui::Vec2{14, 8}, at + size + ui::Vec2{14, 8}}, ui::Color{0, 0, 0, 190}, 8);
        ui.painter().text(at, text, 14, ui::Family::Proportional, ui::kWhite);
      }
    }
    // 13. Input for the watched computer.
    ui::watch::ForwardFrame ff{a, r, p && a.contains(*p), on_frame, can_control, f.focused, f.fullscreen};
    auto requests = ui::watch::forward_input(v, peer, in, ff);
    bool stops = requests.size() == 1 && std::holds_alternative<ipc::req::StopDriving>(requests.front());
    // StopDriving goes once, when driving ends, not in every frame: the first ends
    // the core's driving, and over a link that is down each send logs a warning.
    if (!stops || st.driving)
      for (auto& r2 : requests) send(std::move(r2));
    st.driving = !stops;
  } else {
    // 14. The texts while no picture shows (the notice keeps its own space above);
    // nothing here drives the watched computer.
    std::string gone_title =
        main_.link.kind == ui::LinkProblem::Kind::Stopped ? "Skerrivale is not running" : "This window cannot show Skerrivale";
    ui::watch::no_picture_notice(
        ui, ui::watch::no_picture(v, main_.link.kind != ui::LinkProblem::Kind::None, peer, watched_monitor_), gone_title,
        ui::version_mismatch_text(main_.link), try_again);
    if (st.driving) send(ipc::req::StopDriving{});
    st.driving = false;
  }
  // 15. A window of its own takes the picture's shape.
  if (pic && own_window && !f.maximized && !f.fullscreen) {
    auto [pw, ph] = size_of(*pic);
    if (pw > 0 && ph > 0) {
      const float aspect = float(pw) / float(ph);
      if (!st.fitted_aspect || std::abs(*st.fitted_aspect - aspect) > 0.015f * aspect || choices.fit) {
        st.fitted_aspect = aspect;
        const float w = f.inner_size.x, h = f.inner_size.y;
        if (w > 0 && h > 0 && (choices.fit || std::abs(w / h - aspect) > 0.015f * aspect)) {
          float w2 = std::sqrt(w * h * aspect), h2 = std::sqrt(w * h / aspect);
          if (f.monitor_size && f.monitor_size->x > 0 && f.monitor_size->y > 0) {
            float k = std::min({0.9f * f.monitor_size->x / w2, 0.9f * f.monitor_size->y / h2, 1.0f});
            w2 *= k, h2 *= k;
          }
          w2 = std::round(w2), h2 = std::round(h2);
          if (std::hypot(w2 - w, h2 - h) >= 2) {
            f.resize_to({w2, h2});
            if (f.outer_rect) {
              ui::Vec2 c = f.outer_rect->center();
              ui::Vec2 outer = f.outer_rect->size();
              ui::Vec2 corner = c - ui::Vec2{w2 + outer.x - w, h2 + outer.y - h} * 0.5f;
              f.move_to(int(std::round(corner.x * f.pixels_per_point)), int(std::round(corner.y * f.pixels_per_point)));
            }
          }
        }
      }
    }
  }
  // 16. What only the view carries out; the host does the rest.
  st.menu_open = choices.menu_area.has_value();
  if (choices.show_as) {
    ipc::ShareMode mode = ipc::ExtendScreen{};
    if (auto* m = std::get_if<ui::watch::ShowMirror>(&*choices.show_as)) mode = ipc::Mirror{m->monitor};
    send(ipc::req::ShowAs{peer, mode});
    st.pending_show = WatchedState::PendingShow{peer, std::holds_alternative<ui::watch::ShowExtend>(*choices.show_as), now};
    st.bar_until = now + 1.2;
  }
  if (choices.screen_desk) {
    ScreenDesk d = *choices.screen_desk;
    change_setting([d](Config& c) { c.screen_desk = d; });
  }
  if (choices.screen_motion) {
    ScreenMotion m = *choices.screen_motion;
    change_setting([m](Config& c) { c.screen_motion = m; });
  }
  if (ask_input) send(ipc::req::AskInput{peer});
  return choices;
}

}  // namespace sk::window
