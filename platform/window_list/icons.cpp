#include "platform/window_list/icons.h"

#include <algorithm>
#include <cmath>

#include "core/clipboard/png.h"
#include "core/util/sha256.h"

namespace sk::window_list {

namespace {

constexpr std::uint32_t kMostSide = 4096;

// Source rows (or columns) [first, end) that target index i of n covers out of m.
std::pair<std::uint32_t, std::uint32_t> covered(std::uint32_t i, std::uint32_t n, std::uint32_t m) {
  const auto at = [&](std::uint64_t k) { return static_cast<std::uint32_t>(k * m / n); };
  const std::uint32_t first = std::min(at(i), m - 1);
  const std::uint32_t end = std::min(std::max(at(i) + 1, at(std::uint64_t(i) + 1)), m);
  return {first, end};
}

}  // namespace

std::optional<std::string> icon_picture(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba,
                                        IconStore& store) {
  if (w < 1 || w > kMostSide || h < 1 || h > kMostSide) return std::nullopt;
  if (rgba.size() != std::size_t(w) * h * 4) return std::nullopt;

  const double factor = double(kIconSide) / std::max(w, h);
  const auto fit = [&](std::uint32_t v) {
    return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::lround(v * factor)), 1, kIconSide);
  };
  const std::uint32_t tw = fit(w), th = fit(h);
  const std::uint32_t ox = (kIconSide - tw) / 2, oy = (kIconSide - th) / 2;

  std::vector<std::uint8_t> canvas(std::size_t(kIconSide) * kIconSide * 4, 0);
  bool any = false;
  for (std::uint32_t y = 0; y < th; ++y) {
    const auto [y0, y1] = covered(y, th, h);
    for (std::uint32_t x = 0; x < tw; ++x) {
      const auto [x0, x1] = covered(x, tw, w);
      std::uint64_t sum[3] = {0, 0, 0}, alpha = 0, count = 0;
      for (std::uint32_t sy = y0; sy < y1; ++sy) {
        for (std::uint32_t sx = x0; sx < x1; ++sx) {
          const std::uint8_t* p = &rgba[(std::size_t(sy) * w + sx) * 4];
          for (int c = 0; c < 3; ++c) sum[c] += std::uint64_t(p[c]) * p[3];
          alpha += p[3];
          ++count;
        }
      }
      if (alpha == 0) continue;
      std::uint8_t* q = &canvas[(std::size_t(oy + y) * kIconSide + ox + x) * 4];
      for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>(sum[c] / alpha);
      q[3] = static_cast<std::uint8_t>(alpha / count);
      any = any || q[3] != 0;
    }
  }
  if (!any) return std::nullopt;

  auto png = clipboard::encode_png_rgba(kIconSide, kIconSide, canvas);
  if (!png || png->size() > kMostIconBytes) return std::nullopt;
  if (store.total + png->size() > kMostStoreBytes) return std::nullopt;
  std::string id = util::digest_hex(std::span<const std::uint8_t>(*png));
  for (const auto& [have, bytes] : store.icons) {
    if (have == id) return id;
  }
  store.total += png->size();
  store.icons.emplace_back(id, std::move(*png));
  return id;
}

}  // namespace sk::window_list
