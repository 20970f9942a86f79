#pragma once
// A watched-screen paint as one number, so that frames that draw the same picture
// in the same place compare equal whichever renderer drew them.

#include <cstdint>
#include <cstring>

#include "app/ui/ui.h"

namespace sk::window {

inline std::uint64_t screen_paint_key(std::uint64_t serial, const ui::Rect& r) {
  std::uint64_t k = serial * 1099511628211ull;
  for (float f : {r.min.x, r.min.y, r.max.x, r.max.y}) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    k = (k ^ bits) * 1099511628211ull;
  }
  return k;
}

}  // namespace sk::window
