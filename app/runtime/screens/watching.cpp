// Asking another computer for one of its screens, and asking again when the
// picture choice changes while it is watched.

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/runtime/screens/driven.h"
#include "app/runtime/runtime.h"
#include "app/runtime/screens/screens.h"
#include "core/base/log.h"

namespace sk::runtime {

namespace {

using M = protocol::Message;

std::uint32_t saturate(double v) {
  if (!(v > 0)) return 0;
  return v >= double(std::numeric_limits<std::uint32_t>::max()) ? std::numeric_limits<std::uint32_t>::max()
                                                                 : std::uint32_t(v);
}

bool wants_sharp(Runtime& rt) {
  std::lock_guard lock(rt.config_mu);
  return rt.config.screen_motion == ScreenMotion::Sharp;
}

}  // namespace

namespace watching {

std::optional<std::string> ask_to_watch(Runtime& rt, const std::string& peer, std::uint32_t monitor, bool extended) {
  std::optional<DeviceInfo> device;
  {
    std::lock_guard lock(rt.engine_mu);
    if (auto it = rt.engine.peers.find(peer); it != rt.engine.peers.end()) device = it->second;
  }
  auto refusal = screen_refusals_for(rt, peer, device);
  if (refusal.watch) return refusal.watch;
  if (!device) return std::string("That computer is not connected.");
  if (device->mirroring) {
    if (monitor >= screen_list(*device).size()) return std::string("That screen is no longer there.");
  }
  // The picture is asked no larger than the largest screen here.
  std::uint32_t width = 1280, height = 720;
  rt.local_device->read([&](const DeviceInfo& d) {
    for (const auto& m : d.monitors) {
      const double s = std::isfinite(m.scale) && m.scale > 0 ? double(m.scale) : 1.0;
      width = std::max(width, saturate(std::max(m.rect.w, 0) * s));
      height = std::max(height, saturate(std::max(m.rect.h, 0) * s));
    }
  });
  const bool sharp = wants_sharp(rt);
  bool restarted = false;
  {
    std::lock_guard lock(rt.screens.watching_mu);
    auto& w = rt.screens.watching;
    if (w && w->shown.peer == peer && w->shown.monitor == monitor) {
      // The same screen: the stream starts again in place with the new size and choice.
      w->shown.plan.reset();
      w->shown.source.reset();
      w->shown.relayed = false;
      w->shown.extended = w->shown.extended || extended;
      w->delivery = WatchSession::Delivery::None;
      video::reset_receiver(w->queue);
      w->arrivals.clear();
      w->max_width = width;
      w->max_height = height;
      w->sharp = sharp;
      restarted = true;
    }
  }
  if (!restarted) {
    end_watch_session(rt, "Switched to another screen.");
    WatchSession fresh;
    fresh.shown.peer = peer;
    fresh.shown.monitor = monitor;
    fresh.shown.extended = extended;
    fresh.max_width = width;
    fresh.max_height = height;
    fresh.sharp = sharp;
    std::lock_guard lock(rt.screens.watching_mu);
    rt.screens.watching = std::move(fresh);
  }
  M::MirrorRequest ask;
  ask.monitor = monitor;
  ask.max_width = width;
  ask.max_height = height;
  ask.max_fps = sharp ? 30 : 60;
  if (sharp) ask.detail = 200;
  if (rt.platform) ask.codecs = rt.platform->watchable_codecs();
  (void)net::send_to_computer(*rt.net, peer, M{std::move(ask)});
  return std::nullopt;
}

}  // namespace watching

namespace driven {

void reask_on_motion_change(Runtime& rt) {
  const bool sharp = wants_sharp(rt);
  std::string peer;
  std::uint32_t monitor = 0;
  {
    std::lock_guard lock(rt.screens.watching_mu);
    const auto& w = rt.screens.watching;
    if (!w || !w->shown.plan || w->sharp == sharp) return;
    peer = w->shown.peer;
    monitor = w->shown.monitor;
  }
  log::info(kDrivenTarget, "{} is asked for its screen again, {}", peer_display_name(rt, peer), sharp ? "Sharp" : "Smooth");
  if (auto error = watching::ask_to_watch(rt, peer, monitor, false))
    log::info(kDrivenTarget, "could not ask for the screen again: {}", *error);
  republish(rt);
}

}  // namespace driven

}  // namespace sk::runtime
