// Rings and the laser dot from other computers, rings and wake-ups sent to them,
// input asks to phones, and whether this computer is in use.

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"

#include "core/base/log.h"
#include "core/kit/task.h"
#include "core/kit/time.h"
#include "platform/overlay/overlay.h"

namespace sk::runtime {

std::optional<kit::Executor> executor_of(Runtime& rt) {
  std::lock_guard lock(rt.handle_mu);
  return rt.executor;
}

namespace {

constexpr auto kRingLength = std::chrono::seconds(30);
constexpr auto kBeepPeriod = std::chrono::milliseconds(1200);
using M = protocol::Message;

void blink(Runtime& rt, bool on) {
  if (rt.features.overlay_blink) rt.features.overlay_blink(on);
  else overlay::process_overlay().start_blink(on);
}

void laser(Runtime& rt, bool shown, double x, double y) {
  if (rt.features.overlay_laser) rt.features.overlay_laser(shown, x, y);
  else overlay::process_overlay().set_laser(overlay::LaserDot{shown, x, y});
}

asio::awaitable<void> ring_watch(std::weak_ptr<Runtime> weak, std::uint64_t generation, Clock* clock) {
  kit::Interval beeps(*clock, kBeepPeriod);
  for (;;) {
    co_await beeps.async_tick();
    auto rt = weak.lock();
    if (!rt || !ring_watch_step(*rt, generation)) co_return;
  }
}

}  // namespace

void ring_from_peer(Runtime& rt, std::string id, bool on) {
  auto& f = rt.features;
  if (!on) {
    bool same;
    {
      std::lock_guard lock(f.ring_mu);
      same = f.ringer == id;
    }
    if (same) stop_ringing(rt);
    return;
  }
  std::string name = peer_display_name(rt, id);
  bool was_ringing;
  std::uint64_t generation = 0;
  {
    // The ringer, the flag, the name shown and the blinking change together, so
    // that a ring arriving while stop_ringing runs is neither lost nor left
    // named with nothing ringing.
    std::lock_guard lock(f.ring_mu);
    was_ringing = f.ringer.has_value();
    f.ringer = std::move(id);
    f.ring_ends = rt.clock->now() + kRingLength;
    {
      std::lock_guard view(rt.view_mu);
      // The name, not the id: the strip shows this text as it stands, and it is
      // the name known when the ring came.
      rt.status.rung_by = std::move(name);
    }
    if (!was_ringing) {
      rt.ringing.store(true);
      blink(rt, true);
      generation = f.ring_generation.fetch_add(1) + 1;
    }
  }
  note_change(rt);
  if (was_ringing) return;
  if (auto ex = executor_of(rt)) kit::spawn(*ex, ring_watch(rt.weak_from_this(), generation, rt.clock));
}

bool ring_watch_step(Runtime& rt, std::uint64_t generation) {
  auto& f = rt.features;
  if (f.ring_generation.load() != generation) return false;
  bool ended;
  {
    std::lock_guard lock(f.ring_mu);
    ended = !f.ringer || rt.clock->now() >= f.ring_ends;
  }
  if (ended) {
    stop_ringing(rt);
    return false;
  }
  if (rt.platform) rt.platform->beep();
  return true;
}

void stop_ringing(Runtime& rt) {
  {
    std::lock_guard lock(rt.features.ring_mu);
    if (!rt.ringing.exchange(false)) return;
    rt.features.ringer.reset();
    blink(rt, false);
    std::lock_guard view(rt.view_mu);
    rt.status.rung_by.reset();
  }
  note_change(rt);
}

void laser_from_peer(Runtime& rt, std::string id, double x, double y, bool on) {
  bool show;
  {
    std::lock_guard lock(rt.features.laser_mu);
    auto& owner = rt.features.laser_owner;
    if (on && (!owner || *owner == id)) {
      owner = std::move(id);
      show = true;
    } else if (!on && owner == id) {
      owner.reset();
      show = false;
    } else {
      return;
    }
  }
  if (show) laser(rt, true, x, y);
  else laser(rt, false, 0, 0);
}

void ring_peer(Runtime& rt, const std::string& id, bool on) {
  // A stop that cannot reach the computer still ends the ring shown here: that
  // computer stops by itself at the end of its 30 s.
  if (!net::send_to_computer(*rt.net, id, M(M::Ring{on})) && on) return;
  {
    std::lock_guard lock(rt.view_mu);
    if (on) rt.status.ringing[id] = rt.clock->system_ms() + 30'000;
    else rt.status.ringing.erase(id);
  }
  note_change(rt);
}

void ask_input(Runtime& rt, const std::string& id) {
  const bool queued = net::send_to_computer(*rt.net, id, M(M::InputRequest{}));
  {
    std::lock_guard lock(rt.view_mu);
    ui::InputAsk ask;
    ask.asked_ms = rt.clock->system_ms();
    if (!queued) ask.refused = "That phone is not connected.";
    rt.status.input_asks[id] = std::move(ask);
  }
  note_change(rt);
}

void wake_peer(Runtime& rt, const std::string& id) {
  if (net::is_connected(*rt.net, id)) return;
  std::vector<Wake> ways;
  {
    std::lock_guard lock(rt.engine_mu);
    if (auto it = rt.engine.known.find(id); it != rt.engine.known.end()) ways = it->second.wake;
  }
  auto others = net::connected_ids(*rt.net);
  const std::string name = peer_display_name(rt, id);
  const std::uint64_t now = rt.clock->system_ms();
  {
    std::lock_guard lock(rt.features.wake_mu);
    if (!wake::due_for_wake(rt.features.wakes, id, now)) return;
  }
  if (!ways.empty()) {
    if (auto sent = rt.features.wake_sender(ways))
      log::info(wake::kTarget, "sent {} a wake-up ({} packets)", name, *sent);
    else
      log::warn(wake::kTarget, "could not send {} a wake-up from here: {}", name, sent.error());
  }
  // The computers that are awake are asked too: one on the sleeping one's network can reach it.
  for (const auto& other : others)
    if (other != id) (void)net::send_to_computer(*rt.net, other, M(M::Wake{id}));
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.waking[id] = now;
  }
  note_change(rt);
}

bool is_in_use(Runtime& rt) {
  ui::Status s = snapshot_view(rt);
  bool driven_by;
  {
    std::lock_guard lock(rt.engine_mu);
    if (rt.engine.mode.is_remote()) return true;
    driven_by = rt.engine.controlled_by.has_value();
  }
  if (driven_by || !s.mirroring.empty() || s.watching || s.driver) return true;
  if (std::holds_alternative<ui::lock_screen::on>(s.lock_screen)) {
    std::lock_guard lock(rt.features.typists_mu);
    if (!rt.features.typists.empty()) return true;
  }
  for (const auto& [id, n] : s.routing_for)
    if (n != 0) return true;
  for (const auto& [id, visits] : s.visits)
    for (const auto& [key, since] : visits)
      if (since != 0) return true;
  for (const auto& e : s.clip_history)
    if (std::holds_alternative<ui::clip_state::moving>(e.state)) return true;
  if (s.sends_in_flight != 0) return true;
  return privacy::curtain_is_up(rt);
}

void window_in_front(Runtime& rt) {
  {
    std::lock_guard lock(rt.features.idle_mu);
    rt.features.idle_since.reset();
  }
  std::lock_guard lock(rt.front_mu);
  rt.window_front_at = rt.clock->now();
}

}  // namespace sk::runtime
