// Asking another computer for one of its screens, and asking again when the
// picture choice changes while it is watched.

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/runtime/screens/driven.h"
#include "app/runtime/screens/watching.h"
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

void send_or_drop(Runtime& rt, const std::string& to, M m) {
  if (!net::send_to_computer(*rt.net, to, std::move(m))) log::debug(kWatchTarget, "dropping message for disconnected peer {}", to);
}

void set_watch_error(Runtime& rt, std::optional<std::string> text) {
  std::lock_guard lock(rt.view_mu);
  rt.status.watch_error = std::move(text);
}

bool wants_sharp(Runtime& rt) {
  std::lock_guard lock(rt.config_mu);
  return rt.config.screen_motion == ScreenMotion::Sharp;
}

}  // namespace

namespace watching {

std::pair<std::uint32_t, std::uint32_t> largest_local_screen(Runtime& rt) {
  std::uint32_t width = 1280, height = 720;
  rt.local_device->read([&](const DeviceInfo& d) {
    for (const auto& m : d.monitors) {
      const double s = std::isfinite(m.scale) && m.scale > 0 ? double(m.scale) : 1.0;
      width = std::max(width, saturate(std::max(m.rect.w, 0) * s));
      height = std::max(height, saturate(std::max(m.rect.h, 0) * s));
    }
  });
  return {width, height};
}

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
  auto [width, height] = largest_local_screen(rt);
  {
    std::lock_guard lock(rt.screens.watch_view_mu);
    if (const auto& v = rt.screens.view_size) {
      width = std::min(width, v->first);
      height = std::min(height, v->second);
    }
  }
  const bool sharp = wants_sharp(rt);
  bool restarted = false;
  {
    std::lock_guard lock(rt.screens.watching_mu);
    auto& w = rt.screens.watching;
    if (w && w->shown.peer == peer && w->shown.monitor == monitor) {
      // The same screen: the stream starts again in place with the new size and choice.
      w->shown.plan.reset();
      w->shown.decode.reset();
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
  {
    std::lock_guard lock(rt.screens.watch_view_mu);
    rt.screens.pending_resize.reset();
  }
  // The previous stream's decoder must not take frames of the new one.
  stop_decoder_thread(rt);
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

void watch(Runtime& rt, const std::string& peer, std::uint32_t monitor, bool extended) {
  set_watch_error(rt, std::nullopt);
  if (auto refused = ask_to_watch(rt, peer, monitor, extended)) set_watch_error(rt, std::move(refused));
  driven::republish(rt);
}

void start_watching(Runtime& rt, const std::string& peer, std::uint32_t monitor, video::MirrorPlan plan,
                    const std::string& codec, bool relayed) {
  const std::vector<std::string> codecs = rt.platform ? rt.platform->watchable_codecs() : std::vector<std::string>{};
  std::uint64_t stream = 0;
  {
    std::unique_lock lock(rt.screens.watching_mu);
    auto& w = rt.screens.watching;
    if (!w || w->shown.peer != peer || w->shown.monitor != monitor) {
      lock.unlock();
      send_or_drop(rt, peer, M{M::MirrorStop{monitor, "Not watching.", false}});
      return;
    }
    if (std::find(codecs.begin(), codecs.end(), codec) == codecs.end()) {
      lock.unlock();
      end_watch_session(rt, "Codec not understood.");
      set_watch_error(rt, fmt::format("That computer sends its screen as {}, which this build cannot show. Update Skerrivale.", codec));
      driven::republish(rt);
      return;
    }
    w->shown.plan = plan;
    w->shown.relayed = relayed;
    video::reset_receiver(w->queue);
    // Nothing goes anywhere until the old stream's decoder has stopped.
    w->delivery = WatchSession::Delivery::None;
    stream = rt.screens.decoding.streams.fetch_add(1) + 1;
    w->stream = stream;
    w->shown.decode = ui::Incoming{stream, plan.width, plan.height, codec};
  }
  log::info(kWatchTarget, "watching screen {} of {} at {}x{} {}fps{}", monitor, peer_display_name(rt, peer), plan.width,
            plan.height, plan.fps, relayed ? " through a relay" : "");
  stop_decoder_thread(rt);
  bool windows;
  {
    std::lock_guard lock(rt.window_channels_mu);
    windows = rt.pipe_windows_decode;
  }
  {
    std::lock_guard lock(rt.screens.watching_mu);
    auto& w = rt.screens.watching;
    if (w && w->stream == stream)
      w->delivery = windows ? WatchSession::Delivery::Windows : WatchSession::Delivery::Decoder;
  }
  if (!windows) {
    if (auto started = start_decoder_thread(rt, stream, codec, plan.width, plan.height); !started.ok()) {
      stop_watching_with(rt, fmt::format("Could not start a decoder thread: {}", started.error()));
      return;
    }
  }
  driven::republish(rt);
}

void on_mirror_pointer(Runtime& rt, const std::string& peer, const M::MirrorPointer& m) {
  {
    std::lock_guard lock(rt.screens.watching_mu);
    auto& w = rt.screens.watching;
    if (!w || w->shown.peer != peer || w->shown.monitor != m.monitor) return;
    auto& at = w->shown.pointer;
    // Compared as floats: a NaN never equals, so it always counts as a move.
    const bool same = at.has_value() == m.at.has_value() && (!at || (at->x == m.at->x && at->y == m.at->y));
    if (same) return;
    at = m.at;
  }
  mark_view_changed(rt);
}

void on_mirror_timing(Runtime& rt, const std::string& peer, const M::MirrorTiming& m) {
  {
    std::lock_guard lock(rt.screens.watching_mu);
    auto& w = rt.screens.watching;
    if (!w || w->shown.peer != peer || w->shown.monitor != m.monitor) return;
    w->shown.source = ui::SourceTiming{m.capture_ms, m.send_ms, m.bitrate_kbps, m.fps};
  }
  driven::keep_display_on(rt);
}

namespace {
// The monitor of the current stream when `stream` names it.
std::optional<std::pair<std::string, std::uint32_t>> current_stream(Runtime& rt, std::uint64_t stream) {
  std::lock_guard lock(rt.screens.watching_mu);
  const auto& w = rt.screens.watching;
  if (!w || !w->shown.decode || w->stream != stream) return std::nullopt;
  return std::make_pair(w->shown.peer, w->shown.monitor);
}
}  // namespace

void request_keyframe(Runtime& rt, std::uint64_t stream) {
  if (auto s = current_stream(rt, stream)) send_or_drop(rt, s->first, M{M::MirrorKeyframe{s->second}});
}

void on_decoder_failed(Runtime& rt, std::uint64_t stream, std::string why) {
  if (current_stream(rt, stream)) stop_watching_with(rt, why);
}

std::optional<std::pair<double, double>> watched_pointer(Runtime& rt, const std::string& peer, std::uint32_t monitor) {
  std::lock_guard lock(rt.screens.watching_mu);
  const auto& w = rt.screens.watching;
  if (!w || w->shown.peer != peer || w->shown.monitor != monitor || !w->shown.pointer) return std::nullopt;
  return std::make_pair(w->shown.pointer->x, w->shown.pointer->y);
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
