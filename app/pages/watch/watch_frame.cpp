#include "app/pages/watch/watch_frame.h"

#include <cmath>
#include <limits>

namespace sk::ui::watch {

bool view_is_bare(const View& v) {
  return v.status.driver.has_value() && v.status.mirroring.empty() && v.status.watching &&
         v.status.watching->plan.has_value();
}

std::int32_t round_to_i32(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // halves away from zero
  if (r <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (r >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return std::int32_t(r);
}

namespace {

float whole(float v) { return std::isfinite(v) ? std::round(v) : 0.f; }

}  // namespace

WatchPlace place_of(Rect outer, Vec2 inner, float ppp) {
  return {round_to_i32(double(outer.min.x) * ppp), round_to_i32(double(outer.min.y) * ppp), whole(inner.x), whole(inner.y), ppp};
}

PlaceRest::Step PlaceRest::look(const WatchPlace& now, double time) {
  if (!since || !last || *last != now) {
    last = now;
    since = time;
    return {false, 1.0};
  }
  double rested = time - *since;
  if (rested >= 1.0) return {true, std::nullopt};
  return {false, 1.0 - rested};
}

}  // namespace sk::ui::watch
