// What the runtime keeps of the screens shared between computers, and the small
// steps that keep the status in line with it.

#include "app/runtime/screens/screen_state.h"

#include "app/runtime/screens/driven.h"
#include "app/runtime/screens/mirroring.h"
#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "core/base/log.h"
#include "core/engine/engine.h"
#include "core/engine/layout.h"
#include "platform/api/platform.h"

namespace sk::runtime {

namespace watching {

// Order matters here: driving stops while the session still exists, then the session is taken out,
// the decoder is woken and stopped, and the peer is told last. The clean-up runs even without a
// watch; such a call sends nothing and returns false.
bool end_watch_session(Runtime& rt, const std::optional<std::string>& reason) {
  auto& sc = rt.screens;
  stop_driving(rt);
  std::optional<WatchSession> gone;
  {
    std::lock_guard lock(sc.watching_mu);
    // Moved out under the lock, so of two callers at once just one gets the session and sends the
    // stop. The message is built from this copy with the lock free.
    gone = std::exchange(sc.watching, std::nullopt);
  }
  // A decoder waiting for the next picture sees the end at once.
  watching::wake_decoder(rt, true);
  stop_decoder_thread(rt);
  drop_latest_picture(rt);
  if (!gone) return false;
  if (reason) {
    protocol::Message::MirrorStop stop{gone->shown.monitor, *reason, false};
    if (!net::send_to_computer(*rt.net, gone->shown.peer, protocol::Message{std::move(stop)}))
      log::debug(kTarget, "dropping message for disconnected peer {}", gone->shown.peer);
  }
  return true;
}

// Acts when the stop names the very screen being watched: with screen 1 of b on show, a late stop
// for screen 0 of b returns early and leaves the session alone.
void on_mirror_stopped(Runtime& rt, const std::string& peer, std::uint32_t monitor, std::string reason) {
  {
    std::lock_guard lock(rt.screens.watching_mu);
    const auto& w = rt.screens.watching;
    if (!w || w->shown.peer != peer || w->shown.monitor != monitor) return;
  }
  log::info(kTarget, "{} stopped sending screen {}: {}", peer_display_name(rt, peer), monitor, reason);
  // No reason is passed, so no MirrorStop goes back to a computer that has itself stopped or gone.
  // watching_mu had to be released before this call, which takes it again.
  end_watch_session(rt, std::nullopt);
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.watch_error = std::move(reason);
  }
  driven::republish(rt);
}

// The sentence passed below goes to the watched computer. Here watch_error is cleared instead, so
// an error left by an earlier on_mirror_stopped does not outlive the person's own stop.
void stop_watching(Runtime& rt) {
  end_watch_session(rt, "Stopped watching.");
  set_screen_for(rt, std::nullopt);
  {
    std::lock_guard lock(rt.screens.mirror_ask_mu);
    // keep_display_on prefers a pending ask over the watch when it names the driver, so an ask
    // left behind would keep that computer in the status.
    rt.screens.mirror_ask.reset();
  }
  driven::clear_screen_switch(rt);
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.watch_error.reset();
  }
  driven::republish(rt);
}

}  // namespace watching

namespace mirroring {

void update_stream_state(Runtime& rt) {
  std::vector<std::tuple<std::string, std::uint32_t, video::MirrorPlan>> list;
  std::set<std::pair<std::string, std::uint32_t>> relayed;
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    for (const auto& [key, entry] : rt.screens.outgoing.streams) {
      list.emplace_back(key.watcher, key.screen, entry.plan);
      // A stream on a route other than Direct lands in both collections under the same watcher and
      // screen. They are filled under outgoing_mu and published under view_mu, one lock after the
      // other.
      if (entry.route != video::StreamRoute::Direct) relayed.emplace(key.watcher, key.screen);
    }
  }
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.mirroring = std::move(list);
    rt.status.mirroring_relayed = std::move(relayed);
  }
  privacy::set_black_out(rt, std::nullopt);
  note_change(rt);
}

}  // namespace mirroring

namespace driven {

void keep_display_on(Runtime& rt) {
  std::optional<std::string> ask;
  {
    std::lock_guard lock(rt.screens.mirror_ask_mu);
    ask = rt.screens.mirror_ask;
  }
  std::optional<ui::Watching> shown;
  // The pending ask wins; without one, the watched computer becomes the driver if its screen is an
  // extended one.
  std::optional<std::string> driver = ask;
  bool wanted = false;
  {
    std::lock_guard lock(rt.screens.watching_mu);
    if (const auto& w = rt.screens.watching) {
      shown = w->shown;
      // The running count lives in the queue, so it is copied into the snapshot on each call.
      shown->dropped = w->queue.dropped;
      if (!driver && w->shown.extended) driver = w->shown.peer;
      wanted = w->shown.extended && w->shown.plan.has_value();
    }
  }
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.watching = std::move(shown);
    rt.status.driver = std::move(driver);
  }
  bool keep_awake;
  {
    std::lock_guard lock(rt.config_mu);
    keep_awake = rt.config.keep_awake;
  }
  const bool on = wanted && keep_awake;
  // exchange returns the old value, so the platform is called on a change alone: false to true
  // switches it on, and a further true does nothing.
  if (rt.screens.display_kept_on.exchange(on) != on) {
    log::info(kDrivenTarget, "{} the display on while it shows a screen", on ? "keeping" : "no longer keeping");
    if (rt.platform) rt.platform->keep_display_on(on);
  }
  note_change(rt);
}

void place_made_screens(Runtime& rt) {
  std::string here;
  std::optional<RawOffset> position;
  std::vector<Monitor> monitors;
  std::vector<engine::ShownMonitor> shown;
  {
    std::lock_guard lock(rt.engine_mu);
    const engine::EngineState& s = rt.engine;
    here = s.local.id;
    if (auto it = s.layout.positions.find(here); it != s.layout.positions.end()) position = it->second;
    monitors = s.local.monitors;
    shown = engine::shown_monitors(s);
  }
  // The names are looked up first: no other lock is taken while the made screens are held.
  std::map<std::string, std::string> names;
  {
    std::lock_guard lock(rt.screens.extended_mu);
    // Collects just the ids. A screen added after this lock is released has no entry in `names`,
    // and the log line then falls back to its id.
    for (const auto& [id, m] : rt.screens.extended_screens) names[id];
  }
  for (auto& [id, name] : names) name = peer_display_name(rt, id);

  std::lock_guard lock(rt.screens.extended_mu);
  for (auto& [id_, m_] : rt.screens.extended_screens) {
    // Plain references: clang 14 cannot capture a structured binding.
    auto& id = id_;
    auto& m = m_;
    if (!m.shown || !m.handle) continue;
    const std::optional<RawRect> c = m.handle->find_monitor();
    if (!c) continue;
    auto stand_in = std::find_if(shown.begin(), shown.end(), [&](const engine::ShownMonitor& sm) {
      return sm.shows == here && sm.screen == m.shown->first && sm.owner == id;
    });
    if (stand_in == shown.end()) continue;
    std::vector<RawRect> rest;
    // The made screen is left out by its rectangle, or it would be placed beside bounds that
    // include itself.
    for (const Monitor& mon : monitors)
      if (mon.rect != *c) rest.push_back(mon.rect);
    if (rest.empty()) continue;
    const RawRect b = layout::bounds_of(rest);
    // `b` is in this computer's own coordinates and `l` is the same box where the layout has it.
    // With no position in the layout the two are equal.
    const RawRect l = position ? layout::moved(b, position->x, position->y) : b;
    const auto at = layout::place_beside(b, l, stand_in->placed, c->w, c->h);
    // Compared with the last place applied as well as the current one, so a display that has not
    // moved yet, or ended up elsewhere, is not asked for the same place on every pass.
    if (at != m.placed && at != std::make_pair(c->x, c->y)) {
      const auto n = names.find(id);
      log::info("skerrivale::runtime::driven",
                "the screen made for {} goes to ({}, {}), beside the edge its display is at in the layout",
                n == names.end() ? id : n->second, at.first, at.second);
      m.handle->move_to(at.first, at.second);
    }
    // Recorded even when no move was needed, so the next pass compares with this place.
    m.placed = at;
  }
}

}  // namespace driven

}  // namespace sk::runtime

namespace sk::runtime {

void drop_screens_of(Runtime& rt, const std::string& id, bool trusted) {
  auto& sc = rt.screens;
  std::vector<std::uint32_t> watched;
  {
    std::lock_guard lock(sc.outgoing_mu);
    watched = video::drop_watcher(sc.outgoing, id);
  }
  // Each group nobody watches any more ends its capture as it goes here.
  for (std::uint32_t screen : watched) (void)mirroring::end_stream(rt, id, screen);
  mirroring::update_stream_state(rt);

  // A computer still trusted gets 30 s to come back and watch the screen made for it;
  // one still being made goes at once.
  std::optional<ExtendedScreen> gone;
  {
    std::lock_guard lock(sc.extended_mu);
    auto it = sc.extended_screens.find(id);
    if (it != sc.extended_screens.end() && trusted && it->second.shown) {
      // The time restarts at the departure. A screen shown an hour ago would otherwise already be
      // past its 30 s.
      it->second.shown->second = rt.clock->now();
    } else if (it != sc.extended_screens.end()) {
      gone = std::move(it->second);
      sc.extended_screens.erase(it);
    }
  }
  if (gone) extend::publish_extended_screens(rt);
  // The handle is released here, after extended_mu, because dropping the last reference takes the
  // virtual screen down.
  gone.reset();
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.extend_invites.erase(id);
  }
  {
    std::lock_guard lock(sc.display_kept_mu);
    if (sc.display_kept_for == id) sc.display_kept_for.reset();
  }
  {
    std::lock_guard lock(sc.mirror_ask_mu);
    if (sc.mirror_ask == id) {
      sc.mirror_ask.reset();
      // The one nesting of runtime locks allowed here, mirror_ask_mu before view_mu; the ask and
      // its copy in the status go together.
      std::lock_guard view(rt.view_mu);
      rt.status.mirror_asked.reset();
    }
  }
  // The number is copied out because on_mirror_stopped locks watching_mu itself and checks peer
  // and monitor again.
  std::optional<std::uint32_t> monitor;
  {
    std::lock_guard lock(sc.watching_mu);
    if (sc.watching && sc.watching->shown.peer == id) monitor = sc.watching->shown.monitor;
  }
  if (monitor) watching::on_mirror_stopped(rt, id, *monitor, "The connection was lost.");
}

}  // namespace sk::runtime
