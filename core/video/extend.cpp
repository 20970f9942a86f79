/*
 * Plans a virtual screen from a requested pixel size: it picks a scale of 1 or 2, shrinks the size
 * to fit 4096 real pixels on the longer side, applies the zoom if the result stays large enough,
 * and evens the sides. The largest size is found by running that same planning for three zooms, so
 * both follow the same rules.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/video/coding.h"

namespace sk::video {
namespace {

std::uint32_t round_u32(double v) {
  const double r = std::round(v);  // halves away from zero
  // Written as a negation so that NaN gives 0 too; converting NaN to an integer is undefined.
  if (!(r > 0)) return 0;
  return r >= 4294967295.0 ? 0xFFFFFFFFu : std::uint32_t(r);
}

// Shrinks both sides by one factor, which keeps the proportions up to rounding; a size already
// within the limit is untouched.
void limit(std::uint32_t& w, std::uint32_t& h, std::uint32_t l) {
  const std::uint32_t m = std::max(w, h);
  if (m <= l) return;
  const double k = double(l) / double(m);
  w = round_u32(w * k);
  h = round_u32(h * k);
}

}  // namespace

std::string debug_text(const ExtendPlan& p) {
  const std::string mm = p.size_mm ? fmt::format("Some(({}, {}))", (*p.size_mm)[0], (*p.size_mm)[1])
                                   : std::string("None");
  return fmt::format("ExtendPlan {{ width: {}, height: {}, scale: {}, size_mm: {} }}", p.width,
                     p.height, p.scale, mm);
}

std::optional<ExtendPlan> plan_extended_screen(std::uint32_t W, std::uint32_t H, std::uint16_t D,
                                               std::optional<std::uint16_t> scale,
                                               std::optional<std::uint16_t> zoom) {
  if (W < 800 || H < 540) return std::nullopt;
  const bool large = W >= 1600 && H >= 1080;
  std::uint32_t f = 1;
  // A given display scale decides alone; the pixel density counts only without one, and from 195
  // up it doubles.
  if (scale)
    f = large && *scale >= 150 ? 2 : 1;
  else if (D != 0)
    f = large && D / 130.0 >= 1.5 ? 2 : 1;
  std::uint32_t w = W / f, h = H / f;
  limit(w, h, 4096 / f);
  if (zoom && *zoom != 0 && *zoom != 100) {
    std::uint32_t zw = round_u32(w * 100.0 / *zoom), zh = round_u32(h * 100.0 / *zoom);
    // A zoomed size under the minimum is ignored and the unzoomed plan stays: 1000 x 600 at 125
    // would be 800 x 480.
    if (zw >= 800 && zh >= 540) {
      // 64 bits, because a small zoom can push a side to the 32-bit maximum and doubling it would
      // wrap.
      const std::uint64_t m = std::max(zw, zh);
      f = 2 * m <= 4096 ? 2 : 1;
      limit(zw, zh, 4096 / f);
      w = zw;
      h = zh;
    }
  }
  w &= ~1u;
  h &= ~1u;
  // A very long, thin request can have its short side rounded down to 0 by the limit.
  if (w == 0 || h == 0) return std::nullopt;
  ExtendPlan p{w, h, std::uint8_t(f), std::nullopt};
  if (D != 0) {
    auto mm = [D](std::uint32_t px) {
      const double v = std::round(double(px) / D * 25.4);
      return std::uint16_t(std::clamp(v, 0.0, 65535.0));
    };
    // Measured from the requested size, not the planned one: 2560 pixels at 220 per inch are 296
    // mm.
    p.size_mm = std::array<std::uint16_t, 2>{mm(W), mm(H)};
  }
  return p;
}

std::uint32_t largest_extended_size(std::uint32_t w, std::uint32_t h, std::uint16_t dpi,
                                    std::optional<std::uint16_t> scale) {
  std::uint32_t best = 0;
  for (std::optional<std::uint16_t> zoom : {std::optional<std::uint16_t>(),
                                            std::optional<std::uint16_t>(125),
                                            std::optional<std::uint16_t>(80)}) {
    if (auto p = plan_extended_screen(w, h, dpi, scale, zoom))
      best = std::max({best, p->width * p->scale, p->height * p->scale});
  }
  return best;
}

}  // namespace sk::video
