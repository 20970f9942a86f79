// This computer as another computer's screen.

#include "app/runtime/screens/driven.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "app/runtime/screens/screens.h"
#include "app/runtime/screens/watching.h"
#include "core/base/log.h"

namespace sk::runtime::driven {

namespace {

using M = protocol::Message;

// This computer's own virtual displays for other computers never stand in.
std::vector<RawRect> own_virtual_displays(Runtime& rt) {
  std::vector<RawRect> out;
  // The lock covers the whole walk. A screen that has no handle yet, or whose monitor cannot be
  // found, is left out and so is not excluded by the callers.
  std::lock_guard lock(rt.screens.extended_mu);
  for (const auto& [id, m] : rt.screens.extended_screens)
    if (m.handle)
      if (auto r = m.handle->find_monitor()) out.push_back(*r);
  return out;
}

// A connected peer's record wins over the remembered one. The result is a copy, so callers can use
// it after engine_mu is released; an id in neither map gives an empty result.
std::optional<DeviceInfo> known_device(Runtime& rt, const std::string& id) {
  std::lock_guard lock(rt.engine_mu);
  if (auto it = rt.engine.peers.find(id); it != rt.engine.peers.end()) return it->second;
  if (auto it = rt.engine.known.find(id); it != rt.engine.known.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> current_driver(Runtime& rt) {
  std::lock_guard lock(rt.view_mu);
  return rt.status.driver;
}

// A window may live in this process or be joined over a pipe; either is enough to show a screen.
bool has_window(Runtime& rt) { return rt.windowed || rt.pipe_windows.load() > 0; }

// Zero, negative, infinite and NaN scales count as 1, so that a bad value cannot spoil the sizes
// multiplied by it.
double usable_scale(float s) { return std::isfinite(s) && s > 0 ? double(s) : 1.0; }

// Rounds into T's range instead of wrapping. For a 16-bit T, 119.6 gives 120, 70000 gives 65535
// and -3 gives 0.
template <typename T>
T clamp_round(double v) {
  // Written as a negation so that NaN, for which every comparison is false, also ends up as 0.
  if (!(v > 0)) return 0;
  const double r = std::round(v);
  // The limit is checked before the cast, because converting a double outside T's range is
  // undefined.
  return r >= double(std::numeric_limits<T>::max()) ? std::numeric_limits<T>::max() : T(r);
}

std::string optional_text(const std::optional<std::uint16_t>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

}  // namespace

void set_view_bare(Runtime& rt, bool bare) {
  {
    // The lock ends with this block because refresh_driven_displays goes on to layout_stand_ins,
    // which takes the same mutex. An unchanged value returns early and costs no refresh.
    std::lock_guard lock(rt.screens.watch_view_mu);
    if (rt.screens.bare == bare) return;
    rt.screens.bare = bare;
  }
  refresh_driven_displays(rt);
}

void set_view_monitor(Runtime& rt, std::optional<ipc::ViewRect> rect) {
  {
    std::lock_guard lock(rt.screens.watch_view_mu);
    if (rt.screens.view_monitor == rect) return;
    rt.screens.view_monitor = rect;
    // Stamped only when the rectangle really changes. reask_on_display_change measures its 1.5 s
    // from here, so a stamp on each report would keep pushing that moment back.
    rt.screens.view_monitor_set_at = rt.clock->now();
  }
  refresh_driven_displays(rt);
}

// Marks at most one display as showing another computer's screen. All marks are cleared first, so
// each early return below means that no display stands in. It needs a watched extended screen with
// a plan, a bare view with a known place, a known peer and a matching display that is not one of
// this computer's virtual ones. The locks are taken one after another, with the values copied out.
void layout_stand_ins(Runtime& rt, std::vector<Monitor>& displays) {
  for (auto& d : displays) d.shows.reset();
  std::string peer;
  std::uint32_t screen = 0;
  {
    std::lock_guard lock(rt.screens.watching_mu);
    const auto& w = rt.screens.watching;
    if (!w || !w->shown.extended || !w->shown.plan) return;
    peer = w->shown.peer;
    screen = w->shown.monitor;
  }
  std::optional<ipc::ViewRect> view;
  {
    std::lock_guard lock(rt.screens.watch_view_mu);
    if (!rt.screens.bare) return;
    view = rt.screens.view_monitor;
  }
  if (!known_device(rt, peer)) return;
  const auto excluded = own_virtual_displays(rt);
  if (!view) return;
  const auto picked = find_matching_monitor(displays, excluded, view->x, view->y, view->width, view->height);
  if (!picked) return;
  // The match is a separate object, so the entry in the caller's list is looked up again in order
  // to be marked.
  auto it = std::find(displays.begin(), displays.end(), *picked);
  if (it != displays.end()) it->shows = Shown{peer, screen};
}

// Works the marks out on a copy of the current displays and stops if nothing differs, so it can be
// called freely after any change that might matter. With no displays there is nothing to mark.
void refresh_driven_displays(Runtime& rt) {
  auto displays = rt.local_device->read([](const DeviceInfo& d) { return d.monitors; });
  if (displays.empty()) return;
  layout_stand_ins(rt, displays);
  if (rt.local_device->read([&](const DeviceInfo& d) { return d.monitors == displays; })) return;
  auto shown = std::find_if(displays.begin(), displays.end(), [](const Monitor& m) { return m.shows.has_value(); });
  if (shown == displays.end())
    log::info(kDrivenTarget, "no display here is showing another computer's screen now");
  else
    log::info(kDrivenTarget, "{} is showing {}'s screen, and stands in for it in the layout", shown->name,
              peer_display_name(rt, shown->shows->device));
  // The engine takes the displays before they are published. publish_displays copies the engine's
  // shape number, so the other order would send the new displays out with the number from before
  // this transaction.
  layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) { ev = engine::set_local_screens(s, displays); });
  publish_displays(rt, std::move(displays));
}

void publish_displays(Runtime& rt, std::vector<Monitor> displays) {
  std::uint64_t revision;
  {
    std::lock_guard lock(rt.engine_mu);
    revision = rt.engine.local.shape;
  }
  // Displays and shape go in with one write, so a reader never sees the new list beside the old
  // number.
  rt.local_device->write([&](DeviceInfo& d) {
    d.monitors = std::move(displays);
    d.shape = revision;
  });
}

// The common last step after a change of role: it settles whether the display is kept on, then
// which display stands in.
void republish(Runtime& rt) {
  keep_display_on(rt);
  refresh_driven_displays(rt);
}

// Describes the display the screen will be shown on. The display under the view is preferred, then
// the largest one that is not a virtual display of this computer, and with neither a plain
// 1920x1080 is asked for. The zoom from the settings is sent in all three cases and stays unset
// for Sharpest.
protocol::Message::ExtendRequest screen_request_for_display(Runtime& rt) {
  M::ExtendRequest body;
  {
    std::lock_guard lock(rt.config_mu);
    switch (rt.config.screen_desk) {
      case ScreenDesk::Sharpest: break;
      case ScreenDesk::LargerText: body.zoom = 125; break;
      case ScreenDesk::MoreSpace: body.zoom = 80; break;
    }
  }
  const auto excluded = own_virtual_displays(rt);
  const auto displays = rt.local_device->read([](const DeviceInfo& d) { return d.monitors; });
  std::optional<ipc::ViewRect> view;
  {
    std::lock_guard lock(rt.screens.watch_view_mu);
    view = rt.screens.view_monitor;
  }
  std::optional<Monitor> chosen;
  if (view) chosen = find_matching_monitor(displays, excluded, view->x, view->y, view->width, view->height);
  if (!chosen) {
    for (const auto& d : displays) {
      if (std::find(excluded.begin(), excluded.end(), d.rect) != excluded.end()) continue;
      // Widened to 64 bits before multiplying, so that large sides cannot overflow an int. On
      // equal areas the later display wins, because the comparison is >=.
      const auto area = [](const Monitor& m) { return std::int64_t(m.rect.w) * std::int64_t(m.rect.h); };
      if (!chosen || area(d) >= area(*chosen)) chosen = d;
    }
  }
  if (!chosen) {
    body.width = 1920;
    body.height = 1080;
    return body;
  }
  if (rt.platform)
    if (auto pct = rt.platform->monitor_scale_at(*chosen))
      body.scale = clamp_round<std::uint16_t>(double(*pct));
  // The rectangle is multiplied by the display's scale to get the size to ask for: 1280x720 at 1.5
  // gives 1920x1080. A negative side counts as 0.
  const double s = usable_scale(chosen->scale);
  body.width = clamp_round<std::uint32_t>(std::max(chosen->rect.w, 0) * s);
  body.height = clamp_round<std::uint32_t>(std::max(chosen->rect.h, 0) * s);
  // Density is the width asked for over the physical width in inches: 1920 across 508 mm, which is
  // 20 inches, gives 96. An unknown or zero width leaves it unset and avoids dividing by zero.
  if (chosen->size_mm && (*chosen->size_mm)[0] != 0)
    body.dpi = clamp_round<std::uint16_t>(double(body.width) / ((*chosen->size_mm)[0] / 25.4));
  return body;
}

// Returns nothing when the request went out, otherwise the text to show the user. A refusal is
// found first, before any state is touched.
std::optional<std::string> ask_for_screen(Runtime& rt, const std::string& peer) {
  const auto device = known_device(rt, peer);
  auto refusal = screen_refusals_for(rt, peer, device);
  if (refusal.extend) return refusal.extend;
  auto body = screen_request_for_display(rt);
  {
    // Noted before sending, because on_new_screen_made and on_extend_refused drop an answer from a
    // computer that is not named here. If the send fails it is taken back, so nothing waits for an
    // answer that cannot come.
    std::lock_guard lock(rt.screens.mirror_ask_mu);
    rt.screens.mirror_ask = peer;
  }
  {
    // Kept so that reask_on_display_change can tell whether the display now calls for a different
    // request.
    std::lock_guard lock(rt.screens.last_request_mu);
    rt.screens.last_screen_request = std::make_pair(peer, body);
  }
  if (net::send_to_computer(*rt.net, peer, M{body})) return std::nullopt;
  std::lock_guard lock(rt.screens.mirror_ask_mu);
  rt.screens.mirror_ask.reset();
  return std::string("That computer is not connected.");
}

void request_extend(Runtime& rt, const std::string& peer) {
  {
    std::lock_guard lock(rt.view_mu);
    // The error of an earlier try is cleared first, so whatever is shown afterwards belongs to
    // this one.
    rt.status.watch_error.reset();
  }
  auto error = ask_for_screen(rt, peer);
  if (error) {
    std::lock_guard lock(rt.view_mu);
    rt.status.watch_error = std::move(error);
  }
  republish(rt);
}

void set_driver_asked(Runtime& rt, const std::optional<std::string>& peer) {
  std::lock_guard lock(rt.view_mu);
  rt.status.driver_asked = peer;
  // Goes up on each call, even for the same computer or for none, so two equal asks in a row can
  // still be told apart.
  rt.status.driver_asks += 1;
}

// Works as a switch: naming the current driver again ends that role, and the inner call with no
// peer does the work. Callers that mean to start the role must therefore check first that this
// computer is not the driver already.
void set_driver(Runtime& rt, const std::optional<std::string>& peer) {
  const auto current = current_driver(rt);
  if (peer) {
    if (current == peer) {
      log::info(kDrivenTarget, "no longer a screen for {}", peer_display_name(rt, *peer));
      set_driver(rt, std::nullopt);
      return;
    }
    // The old driver's picture is stopped before the new one is asked, so two sessions do not
    // overlap.
    if (current) watching::stop_watching(rt);
    log::info(kDrivenTarget, "being a screen for {}", peer_display_name(rt, *peer));
    set_driver_asked(rt, peer);
    set_screen_for(rt, peer);
    request_extend(rt, *peer);
    return;
  }
  set_driver_asked(rt, std::nullopt);
  set_screen_for(rt, std::nullopt);
  if (!current) {
    republish(rt);
    return;
  }
  log::info(kDrivenTarget, "being nobody's screen");
  watching::stop_watching(rt);
}

void on_extend_invite(Runtime& rt, const std::string& peer) {
  bool can_show;
  {
    std::lock_guard lock(rt.view_mu);
    // More than a shortcut: set_driver with the current driver would turn the role off, so a
    // repeated invitation would end the screen it asks for.
    if (rt.status.driver == peer) return;
    can_show = std::holds_alternative<ui::capture::Ready>(rt.status.screen_decode);
  }
  const std::string name = peer_display_name(rt, peer);
  if (!can_show) {
    log::info(kDrivenTarget, "{} asked for this computer as a screen, which cannot show one", name);
  } else if (!has_window(rt)) {
    log::info(kDrivenTarget, "{} asked for this computer as a screen, which has no window to show one", name);
  } else {
    log::info(kDrivenTarget, "{} asked for this computer as a screen", name);
    set_driver(rt, peer);
  }
}

void on_extend_refused(Runtime& rt, const std::string& peer, std::string reason) {
  {
    std::lock_guard lock(rt.screens.mirror_ask_mu);
    // A refusal counts only from the computer whose answer is awaited. One that comes after the
    // user has moved on changes nothing.
    if (rt.screens.mirror_ask != peer) return;
    rt.screens.mirror_ask.reset();
  }
  log::info(kDrivenTarget, "{} would not make a new screen: {}", peer_display_name(rt, peer), reason);
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.watch_error = std::move(reason);
  }
  republish(rt);
}

void on_new_screen_made(Runtime& rt, const std::string& peer, std::uint32_t monitor) {
  {
    std::lock_guard lock(rt.screens.mirror_ask_mu);
    if (rt.screens.mirror_ask != peer) return;  // nobody here asked it
    rt.screens.mirror_ask.reset();
  }
  // Screens are numbered from 0 but named from 1 in the log. Widening before the addition keeps
  // the highest 32-bit number from wrapping to 0.
  log::info(kDrivenTarget, "{} made a new screen: screen {}", peer_display_name(rt, peer), std::uint64_t(monitor) + 1);
  watching::watch(rt, peer, monitor, true);
}

namespace {
void set_watch_error(Runtime& rt, std::optional<std::string> error) {
  std::lock_guard lock(rt.view_mu);
  rt.status.watch_error = std::move(error);
}
}  // namespace

// Switches how a peer is shown: as a new screen made for this computer, or as a copy of its own
// screen n. Whatever is already shown or awaited in the wanted form is not asked for again. Going
// from a made screen back to an own one cannot be done at once, so it is stored as a pending
// switch that resume_own_screen finishes.
void show_as(Runtime& rt, const std::string& peer, const ipc::ShareMode& show) {
  set_watch_error(rt, std::nullopt);
  std::optional<ui::Watching> session;
  {
    std::lock_guard lock(rt.screens.watching_mu);
    if (rt.screens.watching) session = rt.screens.watching->shown;
  }
  const bool extended_of_peer = session && session->peer == peer && session->extended;
  if (std::holds_alternative<ipc::ExtendScreen>(show)) {
    clear_screen_switch(rt);
    bool asked;
    {
      std::lock_guard lock(rt.screens.mirror_ask_mu);
      asked = rt.screens.mirror_ask == peer;
    }
    if (!asked && !extended_of_peer) {
      log::info(kDrivenTarget, "showing {} as a new screen", peer_display_name(rt, peer));
      set_screen_for(rt, peer);
      if (auto error = ask_for_screen(rt, peer)) set_watch_error(rt, std::move(error));
    }
    republish(rt);
    return;
  }
  const std::uint32_t n = std::get<ipc::Mirror>(show).value;
  {
    std::lock_guard lock(rt.screens.mirror_ask_mu);
    // Gives up an awaited new screen, so that an answer arriving late does not replace the screen
    // chosen here.
    if (rt.screens.mirror_ask == peer) rt.screens.mirror_ask.reset();
  }
  set_screen_for(rt, std::nullopt);
  if (session && session->peer == peer && session->monitor == n && !session->extended) {
    republish(rt);
    return;
  }
  if (extended_of_peer) {
    // The made screen sits at k in the peer's list, and the screens after it move down by one when
    // it goes. With k = 2, a wish for 3 becomes 2 and 1 stays 1; a wish for the made screen itself
    // falls back to 0.
    const std::uint32_t k = session->monitor;
    std::optional<Monitor> made;
    // The made screen's entry is kept so that its disappearance can be noticed later. Without a
    // record of the peer it stays empty, and resume_own_screen then does not wait.
    if (auto device = known_device(rt, peer)) made = extend::copy_screen_entry(k, std::move(*device));
    log::info(kDrivenTarget, "showing {} as one of its own screens again", peer_display_name(rt, peer));
    // Its own screens close up once the made screen has gone from its list.
    const std::uint32_t screen = n == k ? 0 : n > k ? n - 1 : n;
    {
      // Stored before the session is ended, so that whatever runs on that end already finds the
      // switch to carry out.
      std::lock_guard lock(rt.screens.switch_mu);
      rt.screens.pending_switch = ScreenState::PendingSwitch{peer, std::move(made), rt.clock->now(), screen};
    }
    {
      std::lock_guard lock(rt.view_mu);
      rt.status.mirror_asked = peer;
    }
    watching::end_watch_session(rt, "Switched to another screen.");
    republish(rt);
    return;
  }
  clear_screen_switch(rt);
  if (auto error = watching::ask_to_watch(rt, peer, n, false)) set_watch_error(rt, std::move(error));
  republish(rt);
}

// Takes up the role of screen again for the remembered computer. It goes ahead only with the
// setting on, a window here, nothing driven or watched, a direct link, and the peer still
// extending.
void resume_screen_role(Runtime& rt) {
  std::optional<std::string> screen_for;
  {
    std::lock_guard lock(rt.config_mu);
    if (!rt.config.resume_screen) return;
    screen_for = rt.config.screen_for;
  }
  if (!screen_for || !has_window(rt)) return;
  {
    std::lock_guard lock(rt.view_mu);
    if (rt.status.driver || rt.status.watching) return;
    auto it = rt.status.connected.find(*screen_for);
    // A link whose kind is not known yet does not pass as direct; the value has to be present and
    // true.
    if (it == rt.status.connected.end() || it->second.direct != std::optional<bool>(true)) return;
  }
  {
    std::lock_guard lock(rt.engine_mu);
    auto it = rt.engine.peers.find(*screen_for);
    if (it == rt.engine.peers.end() || !it->second.extending) return;
  }
  {
    std::lock_guard lock(rt.screens.resume_hold_mu);
    const Instant now = rt.clock->now();
    auto& last = rt.screens.resume_hold;
    // At most one try in 30 s, and none while the clock reads earlier than the last one. The time
    // is stored only after all the checks above have passed, so a failed check does not use up the
    // try.
    if (last && (now < *last || now - *last < std::chrono::seconds(30))) return;
    last = now;
  }
  log::info(kDrivenTarget, "{} is back; being its screen again", peer_display_name(rt, *screen_for));
  set_driver(rt, screen_for);
}

// Asks the driver for a screen again when the display here has changed. It holds back while an
// answer is awaited, while the picture shown is not the driver's made screen, and until the view's
// display has settled.
void reask_on_display_change(Runtime& rt) {
  const auto driver = current_driver(rt);
  if (!driver) return;
  {
    std::lock_guard lock(rt.screens.mirror_ask_mu);
    if (rt.screens.mirror_ask) return;  // an answer is awaited
  }
  {
    std::lock_guard lock(rt.screens.watching_mu);
    const auto& w = rt.screens.watching;
    if (!w || !w->shown.extended || !w->shown.plan || w->shown.peer != *driver) return;
  }
  {
    std::lock_guard lock(rt.screens.watch_view_mu);
    const auto& at = rt.screens.view_monitor_set_at;
    const Instant now = rt.clock->now();
    // The view's display settles for 1.5 s before the screen is asked for again.
    if (at && now >= *at && now - *at < std::chrono::milliseconds(1500)) return;
  }
  std::optional<M::ExtendRequest> last;
  {
    std::lock_guard lock(rt.screens.last_request_mu);
    if (!rt.screens.last_screen_request || rt.screens.last_screen_request->first != *driver) return;
    last = rt.screens.last_screen_request->second;
  }
  const auto body = screen_request_for_display(rt);
  // Equal requests mean the made screen still fits. Moving from a 1920x1080 display to a 2560x1440
  // one changes the size and lets the ask through.
  if (body == *last) return;
  log::info(kDrivenTarget, "the screen {} made for this one is asked for again: {}x{} at {}% zoom {}",
            peer_display_name(rt, *driver), body.width, body.height, optional_text(body.scale), optional_text(body.zoom));
  // A failure here is only logged and watch_error is left alone, because the user did not start
  // this request.
  if (auto error = ask_for_screen(rt, *driver)) log::info(kDrivenTarget, "could not ask for the screen again: {}", *error);
  republish(rt);
}

// Drops both halves of a switch: the stored plan and the mark in the status that shows it as under
// way. Each has its own mutex, and the two are never held together.
void clear_screen_switch(Runtime& rt) {
  {
    std::lock_guard lock(rt.screens.switch_mu);
    rt.screens.pending_switch.reset();
  }
  std::lock_guard lock(rt.view_mu);
  rt.status.mirror_asked.reset();
}

// Finishes the switch that show_as stored. Called too early it returns and leaves the switch in
// place, so it can be called again until the made screen is gone.
void resume_own_screen(Runtime& rt) {
  std::optional<ScreenState::PendingSwitch> pending;
  {
    std::lock_guard lock(rt.screens.switch_mu);
    pending = rt.screens.pending_switch;
  }
  if (!pending) return;
  if (pending->made_screen) {
    const auto device = known_device(rt, pending->peer);
    const auto& made = *pending->made_screen;
    // A peer with no record counts as still having the made screen, so the switch then waits out
    // the full 5 s. With a record, both name and rectangle have to match an entry in its list.
    bool still_there = !device;
    if (device)
      for (const auto& m : screen_list(*device)) still_there = still_there || (m.name == made.name && m.rect == made.rect);
    // The own screen's index counts on the made screen being gone; a computer that
    // never takes it away holds the switch no longer than 5 s.
    if (still_there && rt.clock->now() < pending->since + std::chrono::seconds(5)) return;
  }
  // Cleared before asking, so a further call finds nothing pending and does not ask a second time,
  // even if this request fails.
  clear_screen_switch(rt);
  log::info(kDrivenTarget, "{} is asked for screen {}", peer_display_name(rt, pending->peer),
            std::uint64_t(pending->screen) + 1);
  if (auto error = watching::ask_to_watch(rt, pending->peer, pending->screen, false)) {
    std::lock_guard lock(rt.view_mu);
    rt.status.watch_error = std::move(error);
  }
  republish(rt);
}

}  // namespace sk::runtime::driven
