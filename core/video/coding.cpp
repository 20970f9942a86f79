/*
 * Turns a plan's size, frame rate and detail percentage into a bit rate held between 1,000,000 and
 * 20,000,000.
 */
#include "core/video/coding.h"

#include <algorithm>

namespace sk::video {

std::uint32_t plan_bit_rate(const MirrorPlan& plan) {
  const double raw = plan.detail / 100.0 *
                     (plan.fps * (double(plan.height) * double(plan.width)) * 0.07);
  return std::uint32_t(std::clamp(raw, 1'000'000.0, 20'000'000.0));
}

}  // namespace sk::video
