// The person works on the watched computer through its picture: the pointer's place
// as fractions of the picture, buttons, wheel, keys and text go there as ordinary
// input messages; and the view's size, which may ask for the stream again.

#include <algorithm>
#include <cmath>
#include <mutex>

#include "app/runtime/runtime.h"
#include "app/runtime/screens/driven.h"
#include "app/runtime/screens/screens.h"
#include "app/runtime/screens/watching.h"
#include "core/base/log.h"
#include "core/engine/engine.h"
#include "core/engine/messages.h"

namespace sk::runtime::watching {

namespace {

using M = protocol::Message;
using namespace std::chrono_literals;

void send_or_drop(Runtime& rt, const std::string& to, M m) {
  if (!net::send_to_computer(*rt.net, to, std::move(m))) log::debug(kWatchTarget, "dropping message for disconnected peer {}", to);
}

bool takes_typed_input(const DeviceInfo& d) { return d.monitors.empty() && d.accepts_input; }

std::optional<std::string> keyboard_target(const engine::EngineState& s) {
  if (s.mode.is_remote()) return s.mode.target;
  return s.picture_peer;
}

double place_on(double fraction, std::int32_t origin, std::int32_t size) {
  const double f = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  return double(origin) + std::min(f * double(size), std::max(double(size) - 1.0, 0.0));
}

// The driven computer, if any.
std::optional<std::string> driven_peer(Runtime& rt) {
  std::lock_guard lock(rt.crossing_mu);
  return rt.features.picture_drive.peer;
}

std::uint32_t round_up(std::uint32_t v, std::uint32_t step) {
  const std::uint64_t r = (std::uint64_t(v) + step - 1) / step * step;
  return r > 0xffffffffu ? 0xffffffffu / step * step : std::uint32_t(r);
}

}  // namespace

void picture_lets_go(Runtime& rt) {
  rt.engine.watch_placing = false;
  engine::set_pointer_in_picture(rt.engine, std::nullopt, false);
  if (rt.platform) rt.platform->set_keys_away(keyboard_target(rt.engine).has_value());
}

bool takes_watch_input(Runtime& rt, const std::string& peer) {
  std::lock_guard lock(rt.engine_mu);
  auto it = rt.engine.peers.find(peer);
  return it != rt.engine.peers.end() && takes_typed_input(it->second);
}

void watch_pointer(Runtime& rt, double fx, double fy, bool fullscreen) {
  std::string peer;
  std::uint32_t monitor = 0;
  {
    std::lock_guard lock(rt.screens.watching_mu);
    const auto& w = rt.screens.watching;
    if (w && w->shown.plan) {
      peer = w->shown.peer;
      monitor = w->shown.monitor;
    }
  }
  if (peer.empty()) {
    stop_driving(rt);
    return;
  }
  std::unique_lock engine_lock(rt.engine_mu);
  if (rt.engine.mode.is_remote()) {
    // The local pointer is on another computer through the layout: the picture drives nothing.
    picture_lets_go(rt);
    const std::string remote = rt.engine.mode.target;
    std::lock_guard drive_lock(rt.crossing_mu);
    engine_lock.unlock();
    auto was = std::exchange(rt.features.picture_drive, {});
    if (was.peer && *was.peer != remote) send_or_drop(rt, *was.peer, M{M::Leave{}});
    return;
  }
  auto it = rt.engine.peers.find(peer);
  if (it == rt.engine.peers.end() || monitor >= screen_list(it->second).size()) {
    engine_lock.unlock();
    stop_driving(rt);
    return;
  }
  const RawRect r = screen_list(it->second)[monitor].rect;
  const double x = place_on(fx, r.x, r.w), y = place_on(fy, r.y, r.h);
  const bool typed_here = takes_typed_input(it->second);
  rt.engine.watch_placing = true;
  rt.engine.arrival.reset();
  engine::set_pointer_in_picture(rt.engine, typed_here ? std::nullopt : std::optional(peer), fullscreen);
  if (rt.platform) rt.platform->set_keys_away(keyboard_target(rt.engine).has_value());
  const bool hand_clipboard = rt.engine.settings.share_clipboard;
  // Sent under the drive lock, so the messages leave in the order of the requests.
  std::lock_guard drive_lock(rt.crossing_mu);
  engine_lock.unlock();
  auto& drive = rt.features.picture_drive;
  if (drive.peer == peer && drive.monitor == monitor) {
    if (x == drive.x && y == drive.y) return;
    drive.x = x;
    drive.y = y;
    send_or_drop(rt, peer, M{M::MouseMove{x, y, 0, 0}});
    return;
  }
  auto was = std::exchange(drive, FeatureState::WatchDrive{peer, x, y, {}, monitor});
  if (was.peer) send_or_drop(rt, *was.peer, M{M::Leave{}});  // its held buttons are dropped unsent
  send_or_drop(rt, peer, M{M::Enter{x, y, std::nullopt, 0}});
  if (hand_clipboard) post_command(rt, command::OfferClipboard{peer});
}

void send_watch_button(Runtime& rt, MouseButton button, bool down) {
  std::string peer;
  bool was_empty, now_empty;
  {
    std::lock_guard lock(rt.crossing_mu);
    auto& drive = rt.features.picture_drive;
    if (!drive.peer) return;
    was_empty = drive.held.empty();
    if (down) drive.held.insert(button);
    else if (drive.held.erase(button) == 0) return;
    now_empty = drive.held.empty();
    peer = *drive.peer;
  }
  if (down) {
    std::vector<keys::KeyPair> modifiers;
    {
      std::lock_guard lock(rt.engine_mu);
      if (keyboard_target(rt.engine) == peer)
        modifiers = keys::sync_held_modifiers(rt.engine.key_remap, engine::key_context(rt.engine, peer));
    }
    for (const auto& k : modifiers) send_or_drop(rt, peer, engine::key_message(k.code, k.down));
  }
  send_or_drop(rt, peer, M{M::MouseButton{button, down}});
  if (was_empty != now_empty) mark_view_changed(rt);
}

void send_watch_wheel(Runtime& rt, float dx, float dy) {
  auto peer = driven_peer(rt);
  if (!peer) return;
  std::pair<float, float> step;
  {
    std::lock_guard lock(rt.engine_mu);
    step = engine::peer_wheel(rt.engine, *peer, dx, dy);
  }
  if (step.first == 0 && step.second == 0) return;
  send_or_drop(rt, *peer, M{M::MouseWheel{step.first, step.second}});
}

void send_watch_key(Runtime& rt, Key code, bool down) {
  auto peer = driven_peer(rt);
  if (peer && takes_watch_input(rt, *peer)) send_or_drop(rt, *peer, M{M::Key{code, down, std::nullopt}});
}

void send_watch_text(Runtime& rt, const std::string& text) {
  if (text.empty()) return;
  auto peer = driven_peer(rt);
  if (peer && takes_watch_input(rt, *peer)) send_or_drop(rt, *peer, M{M::TypeText{text}});
}

void resize_watched_screen(Runtime& rt, std::uint32_t width, std::uint32_t height) {
  const auto [largest_w, largest_h] = largest_local_screen(rt);
  const std::uint32_t w = std::min(std::max(round_up(width, 320), 1280u), largest_w);
  const std::uint32_t h = std::min(std::max(round_up(height, 320), 720u), largest_h);
  const std::pair size{w, h};
  std::string peer;
  std::uint32_t monitor = 0;
  {
    std::lock_guard view(rt.screens.watch_view_mu);
    rt.screens.view_size = size;
    bool differs = false;
    {
      std::lock_guard lock(rt.screens.watching_mu);
      const auto& s = rt.screens.watching;
      if (s) {
        peer = s->shown.peer;
        monitor = s->shown.monitor;
        differs = s->max_width != w || s->max_height != h;
      }
    }
    auto& pending = rt.screens.pending_resize;
    if (peer.empty() || !differs) {
      pending.reset();
      return;
    }
    const Instant now = rt.clock->now();
    if (!pending || pending->first != size || now < pending->second || now - pending->second < 1500ms) {
      if (!pending || pending->first != size) pending = std::make_pair(size, now);
      return;
    }
  }
  if (auto refused = ask_to_watch(rt, peer, monitor, false))
    log::info(kWatchTarget, "could not resize the watched screen: {}", *refused);
  {
    std::lock_guard view(rt.screens.watch_view_mu);
    rt.screens.pending_resize.reset();
  }
  driven::republish(rt);
}

}  // namespace sk::runtime::watching
