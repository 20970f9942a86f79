/*
 * Computes what a watched screen's window needs from the current `View`: its key, size, place,
 * title, bar state and the notice shown without a picture. The functions keep no state, so the
 * same view and arguments give the same answer. A monitor number below 0 stands for a new screen,
 * which has no entry in the other computer's monitor list. For the notice, `no_picture` chooses
 * what to say and `no_picture_notice` measures and then draws it, reporting a click on the retry
 * button through a flag.
 */
#include "app/pages/watch/screen_window.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/pages/frame/phone_strip.h"
#include "app/pages/watch/screen_hotkeys.h"
#include "app/ui/texts.h"
#include "app/ui/theme.h"
#include "app/pages/view_texts.h"
#include "app/ui/widgets.h"

namespace sk::ui::watch {

using theme::e;

std::string watch_place_key(const std::string& peer, std::int32_t monitor) {
  return fmt::format("{}/{}", peer, monitor);
}

namespace {

// A saved place counts while its centre lies on one of this computer's monitors.
bool place_on_a_monitor(const WatchPlace& p, const View& v) {
  // Written as negated comparisons so that a NaN size or scale is refused too.
  if (!(p.w >= kScreenWindowMin.x) || !(p.h >= kScreenWindowMin.y) || !(p.scale > 0)) return false;
  // The position is in physical pixels and the size in points, so half the size is scaled before
  // it is added: x 2000, width 1000 and scale 2 put the centre at 3000.
  double cx = double(p.x) + double(p.w) * p.scale / 2, cy = double(p.y) + double(p.h) * p.scale / 2;
  for (const Monitor& m : v.engine.local.monitors) {
    if (!(m.scale > 0)) continue;
    // Each monitor's rectangle is compared in its own points, hence the division by that monitor's
    // scale. Right and bottom edges are exclusive.
    double x = cx / m.scale, y = cy / m.scale;
    if (x >= m.rect.x && y >= m.rect.y && x < double(m.rect.x) + m.rect.w && y < double(m.rect.y) + m.rect.h)
      return true;
  }
  return false;
}

// The pointer leads into `v`, so it is good only while the view is alive and its monitor list
// unchanged. Null means an unknown computer, a new screen or an index past the end.
const Monitor* watched_monitor(const View& v, const std::string& peer, std::int32_t monitor) {
  auto it = v.engine.known.find(peer);
  if (it == v.engine.known.end() || monitor < 0 || std::size_t(monitor) >= it->second.monitors.size()) return nullptr;
  return &it->second.monitors[std::size_t(monitor)];
}

}  // namespace

ScreenWindowSize screen_window_size(const View& v, const std::string& peer, std::int32_t monitor,
                                    std::optional<Vec2> monitor_size, bool saved) {
  ScreenWindowSize out;
  if (auto it = v.config.watch_places.find(watch_place_key(peer, monitor));
      saved && it != v.config.watch_places.end() && place_on_a_monitor(it->second, v)) {
    out.size = {std::round(it->second.w), std::round(it->second.h)};
    out.restore_at = Vec2{float(it->second.x), float(it->second.y)};
    return out;
  }
  Vec2 avail{960, 620};
  if (monitor_size && monitor_size->x > 0 && monitor_size->y > 0) avail = *monitor_size * 0.75f;
  Vec2 size;
  const Monitor* m = watched_monitor(v, peer, monitor);
  if (m && m->rect.w > 0 && m->rect.h > 0) {
    float aspect = float(m->rect.w) / float(m->rect.h);
    // The largest size of the screen's shape that fits: for 16:9 in 960 x 620, the height is
    // min(620, 540) = 540 and the width 960.
    size.y = std::min(avail.y, avail.x / aspect);
    size.x = size.y * aspect;
  } else {
    size = {std::min(avail.x, 960.f), std::min(avail.y, 620.f)};
  }
  // Each side is raised to the minimum by itself, so a small result loses its shape: 300 x 169
  // becomes 420 x 300.
  out.size = {std::round(std::max(size.x, kScreenWindowMin.x)), std::round(std::max(size.y, kScreenWindowMin.y))};
  return out;
}

std::string screen_window_title(const View& v, const std::string& peer, std::int32_t monitor) {
  auto it = v.engine.known.find(peer);
  if (it == v.engine.known.end()) return "Skerrivale screen";
  std::string label = screen_name(monitor);
  const auto& w = v.status.watching;
  // The plan is added only when the status names this very screen; `monitor >= 0` comes first
  // because the cast would turn -1 into a large valid number.
  if (w && w->peer == peer && monitor >= 0 && w->monitor == std::uint32_t(monitor) && w->plan)
    return fmt::format("{} \u2014 {} \u00B7 {}\u00D7{} \u00B7 {} fps", it->second.name, label, w->plan->width,
                       w->plan->height, w->plan->fps);
  return fmt::format("{} \u2014 {}", it->second.name, label);
}

WatchBarState screen_bar_state(const View& v, const std::string& peer, std::int32_t monitor, bool own_window,
                               bool full_screen) {
  WatchBarState s;
  s.peer_name = peer_name(v, peer);
  s.monitor = monitor;
  s.own_window = own_window;
  s.full_screen = full_screen;
  s.can_fit = own_window && !full_screen;
  if (const auto& w = v.status.watching; w && w->peer == peer) {
    // Until the status names the screen asked for, the plan and the path are another screen's.
    if (monitor >= 0 && w->monitor == std::uint32_t(monitor)) {
      s.plan = w->plan;
      s.relayed = w->relayed;
    }
    // The dropped count and the blackout are taken for whichever screen of this computer the
    // status names, unlike the plan and path above.
    if (w->dropped > 0) s.dropped = w->dropped;
    s.blacked_out = w->blackout;
  }
  if (auto it = v.engine.known.find(peer); it != v.engine.known.end()) s.peer_is_mac = it->second.os == Os::MacOs;
  s.can_drive = v.status.connected.contains(peer);
  // The stop chord is looked up only while the watched computer is also the one driving this one.
  if (v.status.driver == peer) s.stop_chord = stop_screen_chord(v);
  return s;
}

NoPicture no_picture(const View& v, bool core_gone, const std::string& peer, std::int32_t monitor) {
  // Named as the computers connected now know it.
  auto known = v.engine.peers.find(peer);
  std::string name = known != v.engine.peers.end() ? known->second.name : std::string("that computer");
  // Without a core nothing the view says is current any more.
  if (core_gone) return {NoPicture::Kind::CoreGone, {}};
  // The cast turns 4294967295 into -1, so a status with that number matches a new screen asked for
  // as -1. Being ahead of `watch_error`, this match also hides a failure.
  if (const auto& w = v.status.watching; w && w->peer == peer && std::int32_t(w->monitor) == monitor) {
    // A computer without monitors of its own that does not mirror by itself is a
    // phone, whose owner agrees there before its screen comes.
    auto it = v.engine.peers.find(peer);
    bool must_allow = it != v.engine.peers.end() && it->second.monitors.empty() && !it->second.mirroring;
    return {NoPicture::Kind::Asking, name, must_allow};
  }
  // A failure comes before both pending requests, so its words and the retry button show even
  // while `mirror_asked` is still set.
  if (v.status.watch_error) return {NoPicture::Kind::Failed, *v.status.watch_error};
  if (v.status.mirror_asked == peer) return {NoPicture::Kind::Asking, name};
  if (monitor < 0) return {NoPicture::Kind::AskingNewScreen, name};
  return {NoPicture::Kind::Nothing, {}};
}

namespace {

void no_picture_notice_body(Ui& ui, const NoPicture& what, const std::string& core_gone_title,
                            const std::string& core_gone_text, bool& try_again) {
  switch (what.kind) {
    case NoPicture::Kind::CoreGone:
      ui.label(core_gone_title, {.size = 11.5f, .color = e(13)});
      ui.add_space(4);
      widgets::small_secondary_text(ui, core_gone_text);
      break;
    case NoPicture::Kind::Failed:
      ui.label(what.text, {.size = 11.5f, .color = e(12)});
      ui.add_space(8);
      // This body runs once for measuring and once for drawing, and only the drawing may report
      // the click. The flag is set but never cleared here; that is left to the caller.
      if (ui.button("Try again").clicked && !ui.measuring()) try_again = true;
      break;
    case NoPicture::Kind::Asking:
      screen_wait_line(ui, what.text, what.must_allow);
      break;
    case NoPicture::Kind::AskingNewScreen:
      ui.horizontal([&](Ui& row) {
        widgets::spinner(row);
        row.add_space(6);
        widgets::small_secondary_text(row, fmt::format("Asking {} for a new screen", what.text));
      });
      ui.add_space(4);
      widgets::small_hint_text(ui, "Should the Mac ask what to show on the new screen, choose Extended Display there.");
      break;
    case NoPicture::Kind::Nothing:
      widgets::small_secondary_text(ui, "Not watching anything.");
      break;
  }
}

}  // namespace

void no_picture_notice(Ui& ui, const NoPicture& what, const std::string& core_gone_title,
                       const std::string& core_gone_text, bool& try_again) {
  ui.add_space(24);
  Vec2 size = ui.measure([&](Ui& m) { no_picture_notice_body(m, what, core_gone_title, core_gone_text, try_again); });
  // A body wider than the space available starts at the left edge instead of at a negative offset.
  float left = std::max(0.f, (ui.available_width() - size.x) / 2);
  Rect r = ui.child(Rect::from_size(ui.cursor() + Vec2{left, 0}, {size.x, size.y}), [&](Ui& c) {
    no_picture_notice_body(c, what, core_gone_title, core_gone_text, try_again);
  });
  // The child was placed at an explicit rectangle, so its height is added here for what follows to
  // start below it.
  ui.add_space(r.height());
}

}  // namespace sk::ui::watch
