#pragma once
// The picture plan of one screen stream: its size, rate and detail.

#include <cstdint>

namespace sk::video {

struct MirrorPlan {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t fps = 0;
  std::uint16_t detail = 0;
  friend bool operator==(const MirrorPlan&, const MirrorPlan&) = default;
};

}  // namespace sk::video
