#include "core/video/streams.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace sk::video {

namespace {

const char* const kSizeRefusal = "That screen cannot be sent at the size asked for.";

std::uint32_t even_u32(double v) {
  double f = std::floor(v);
  if (!(f > 0)) return 0;
  if (f > 4294967295.0) f = 4294967295.0;
  auto u = static_cast<std::uint32_t>(f);
  return u & ~std::uint32_t{1};
}

auto range_of(const std::map<StreamKey, StreamEntry>& m, const std::string& watcher) {
  return std::make_pair(m.lower_bound(StreamKey{watcher, 0}), m.upper_bound(StreamKey{watcher, UINT32_MAX}));
}

}  // namespace

std::variant<std::pair<StreamRoute, MirrorPlan>, std::string> plan_stream(
    const ScreenStreams& s, const StreamKey& key, const protocol::Message::MirrorRequest& request,
    const std::vector<Monitor>& monitors, const RouteChoice& choice) {
  if (auto* refusal = std::get_if<std::string>(&choice)) return *refusal;
  StreamRoute route = std::get<StreamRoute>(choice);
  if (route == StreamRoute::PublicRelay)
    for (const auto& [k, e] : s.streams)
      if (!(k == key) && e.route == StreamRoute::PublicRelay)
        return std::string("That computer is already sending a screen through the public meeting point.");
  if (request.monitor >= monitors.size()) return std::string("That screen is no longer there.");
  const Monitor& m = monitors[request.monitor];
  std::uint32_t wcap = request.max_width, hcap = request.max_height, fcap = request.max_fps;
  if (route != StreamRoute::Direct) {
    std::uint32_t w = route == StreamRoute::OwnRelay ? 1920 : 1280, h = route == StreamRoute::OwnRelay ? 1080 : 720;
    std::uint32_t f = route == StreamRoute::OwnRelay ? 30 : 15;
    if (m.rect.h > m.rect.w) std::swap(w, h);
    wcap = std::min(w, request.max_width);
    hcap = std::min(h, request.max_height);
    fcap = std::min<std::uint32_t>(f, request.max_fps);
  }
  double scale = std::isfinite(m.scale) && m.scale > 0 ? m.scale : 1.0;
  double W = std::round(std::max(m.rect.w, 0) * scale), H = std::round(std::max(m.rect.h, 0) * scale);
  if (wcap == 0 || hcap == 0 || W < 1 || H < 1) return std::string(kSizeRefusal);
  double t = std::min({wcap / W, hcap / H, 1.0});
  MirrorPlan plan;
  plan.width = even_u32(W * t);
  plan.height = even_u32(H * t);
  if (plan.width == 0 || plan.height == 0) return std::string(kSizeRefusal);
  plan.fps = static_cast<std::uint8_t>(fcap == 0 ? 1 : std::min<std::uint32_t>(fcap, 60));
  plan.detail = request.detail ? std::clamp<std::uint16_t>(*request.detail, 50, 400) : 100;
  return std::make_pair(route, plan);
}

PlanOrRefusal open_stream(ScreenStreams& s, const std::string& watcher, protocol::Message::MirrorRequest request,
                          const std::vector<Monitor>& monitors, bool sharing, bool can_capture,
                          const RouteChoice& route) {
  if (!sharing) return std::string("That computer does not share its screen. Turn on screen sharing in its settings.");
  if (!can_capture) return std::string("This computer cannot send a picture of its screen.");
  StreamKey key{watcher, request.monitor};
  auto planned = plan_stream(s, key, request, monitors, route);
  if (auto* refusal = std::get_if<std::string>(&planned)) return *refusal;
  auto [r, plan] = std::get<0>(planned);
  s.streams[key] = StreamEntry{std::move(request), plan, r};
  return plan;
}

bool remove_stream(ScreenStreams& s, const std::string& watcher, std::uint32_t screen) {
  return s.streams.erase(StreamKey{watcher, screen}) > 0;
}

std::optional<StreamRoute> stream_route(const ScreenStreams& s, const std::string& watcher, std::uint32_t screen) {
  auto it = s.streams.find(StreamKey{watcher, screen});
  if (it == s.streams.end()) return std::nullopt;
  return it->second.route;
}

void set_stream_plan(ScreenStreams& s, const std::string& watcher, std::uint32_t screen, std::uint32_t width,
                     std::uint32_t height, std::uint16_t detail, std::uint8_t fps) {
  auto it = s.streams.find(StreamKey{watcher, screen});
  if (it == s.streams.end()) return;
  it->second.plan = MirrorPlan{width, height, fps, detail};
}

std::vector<std::uint32_t> screens_watched_by(const ScreenStreams& s, const std::string& watcher) {
  std::vector<std::uint32_t> out;
  auto [from, to] = range_of(s.streams, watcher);
  for (auto it = from; it != to; ++it) out.push_back(it->first.screen);
  return out;
}

bool is_watching(const ScreenStreams& s, const std::string& watcher) {
  auto [from, to] = range_of(s.streams, watcher);
  return from != to;
}

std::vector<std::uint32_t> drop_watcher(ScreenStreams& s, const std::string& watcher) {
  s.blackout_requests.erase(watcher);
  std::vector<std::uint32_t> out = screens_watched_by(s, watcher);
  auto [from, to] = range_of(s.streams, watcher);
  s.streams.erase(from, to);
  return out;
}

BlackoutAnswer request_blackout(ScreenStreams& s, const std::string& watcher, bool on, bool allowed) {
  if (!on) {
    s.blackout_requests.erase(watcher);
    return BlackoutAnswer::Accepted;
  }
  if (!allowed) return BlackoutAnswer::NotAllowed;
  if (!is_watching(s, watcher)) return BlackoutAnswer::NotWatching;
  if (s.brought_back) return BlackoutAnswer::BroughtBack;
  s.blackout_requests[watcher] = std::nullopt;
  return BlackoutAnswer::Accepted;
}

void clear_blackout_requests(ScreenStreams& s) {
  s.blackout_requests.clear();
  if (s.blackout_holders) s.ended_here = true;
}

void bring_screens_back(ScreenStreams& s) {
  if (!s.blackout_holders) return;
  s.brought_back = true;
  s.ended_here = true;
}

BlackoutChange recompute_blackout(ScreenStreams& s, std::uint64_t now_ms) {
  for (auto it = s.blackout_requests.begin(); it != s.blackout_requests.end();) {
    if (is_watching(s, it->first)) {
      it->second.reset();
    } else if (it->second) {
      std::uint64_t elapsed = now_ms > *it->second ? now_ms - *it->second : 0;
      if (elapsed > 4999) {
        it = s.blackout_requests.erase(it);
        continue;
      }
    } else {
      it->second = now_ms;
    }
    ++it;
  }
  std::optional<std::vector<std::string>> wanted;
  if (s.blackout_requests.empty() && s.streams.empty()) {
    s.brought_back = false;
  } else if (!s.blackout_requests.empty() && !s.brought_back) {
    wanted.emplace();
    for (const auto& [w, since] : s.blackout_requests) wanted->push_back(w);
  }
  BlackoutChange change;
  if (wanted) {
    if (wanted == s.blackout_holders) return change;
    s.blackout_holders = wanted;
    change.kind = BlackoutChange::Kind::Held;
    change.holders = std::move(*wanted);
    return change;
  }
  if (!s.blackout_holders) {
    s.ended_here = false;
    return change;
  }
  s.blackout_holders.reset();
  change.kind = BlackoutChange::Kind::Ended;
  change.lock = !s.ended_here;
  s.ended_here = false;
  return change;
}

std::string blackout_answer_text(BlackoutAnswer answer, const std::string& name) {
  switch (answer) {
    case BlackoutAnswer::NotAllowed: return fmt::format("{} does not allow its screens to be blacked out.", name);
    case BlackoutAnswer::NotWatching:
      return fmt::format("{}'s screens can only be blacked out while you are watching one of them.", name);
    case BlackoutAnswer::BroughtBack: return fmt::format("Somebody at {} brought its screens back.", name);
    case BlackoutAnswer::Accepted: break;
  }
  return {};
}

}  // namespace sk::video
