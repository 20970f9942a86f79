// Where the local pointer is on a screen another computer watches, told to that
// computer as it moves.

#include <chrono>
#include <cmath>

#include "app/runtime/runtime.h"
#include "app/runtime/screens/mirroring.h"
#include "core/base/log.h"
#include "core/kit/select.h"
#include "core/kit/time.h"

namespace sk::runtime {

namespace driving {

namespace {

using namespace std::chrono_literals;

// Where the pointer is in the picture of that monitor, or none while it is not on it.
std::optional<Point> pointer_in_picture(Runtime& rt, std::uint32_t monitor, std::uint32_t width, std::uint32_t height) {
  RawRect r;
  {
    std::lock_guard lock(rt.engine_mu);
    // Driving another computer, the local pointer is away from every screen here.
    if (rt.engine.mode.is_remote()) return std::nullopt;
    const auto& monitors = rt.engine.local.monitors;
    if (monitor >= monitors.size()) return std::nullopt;
    r = monitors[monitor].rect;
  }
  if (r.w < 1 || r.h < 1 || !rt.platform) return std::nullopt;
  const auto at = rt.platform->cursor_position();
  if (!at) return std::nullopt;
  const double x = at->x - double(r.x), y = at->y - double(r.y);
  if (!(x >= 0 && y >= 0 && x < double(r.w) && y < double(r.h))) return std::nullopt;
  return Point{double(width) * x / double(r.w), double(height) * y / double(r.h)};
}

// A NaN place compares as moved.
bool same_place(const std::optional<Point>& a, const std::optional<Point>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->x == b->x && a->y == b->y);
}

}  // namespace

asio::awaitable<void> mirror_pointer_task(RuntimePtr rt, std::string watcher, std::uint32_t monitor,
                                          std::shared_ptr<mirroring::StreamRecord> stream, std::uint32_t width,
                                          std::uint32_t height) {
  Clock& clock = *rt->clock;
  kit::Interval tick(clock, 12ms, kit::MissedTicks::Delay);
  Instant last_send = clock.now() - 4ms;
  // Absent until the first send; then the place sent, none for hidden.
  std::optional<std::optional<Point>> last;
  for (;;) {
    auto moved = rt->local_motion.ticket();
    (void)co_await kit::select(tick, moved);
    const Instant now = clock.now();
    // At most one message every 4 ms however fast the pointer moves.
    if (now < last_send + 4ms) co_await kit::sleep_until(clock, last_send + 4ms);
    if (!mirroring::is_current_stream(*rt, watcher, monitor, stream.get())) co_return;
    const auto place = pointer_in_picture(*rt, monitor, width, height);
    if (last && same_place(*last, place)) continue;
    last = place;
    last_send = clock.now();
    protocol::Message::MirrorPointer m;
    m.monitor = monitor;
    m.at = place;
    if (!net::send_to_computer(*rt->net, watcher, protocol::Message{std::move(m)})) {
      log::debug(kTarget, "dropping message for disconnected peer {}", watcher);
      co_return;
    }
  }
}

}  // namespace driving

}  // namespace sk::runtime
