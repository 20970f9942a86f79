/*
 * Checks the bit rate estimate, the planning of extended screens and the text form of a plan, with
 * plain values and no fixtures.
 */
#include "core/video/coding.h"

#include <gtest/gtest.h>

namespace sk::video {
namespace {

TEST(PlanBitRate, ScalesWithThePictureAndStaysInItsRange) {
  // 1920 x 1080 x 30 x 0.07 is 4,354,560, inside the range, so it comes back unchanged.
  EXPECT_EQ(plan_bit_rate({1920, 1080, 30, 100}), 4354560u);
  // The estimate here is 34,836,480, so the upper bound answers.
  EXPECT_EQ(plan_bit_rate({3840, 2160, 60, 100}), 20000000u);
  // The estimate of 336,000 is raised to the lower bound.
  EXPECT_EQ(plan_bit_rate({800, 600, 10, 100}), 1000000u);
  EXPECT_EQ(plan_bit_rate({1920, 1080, 30, 50}), 2177280u);
}

}  // namespace
}  // namespace sk::video

namespace sk::video {
namespace {

TEST(PlanExtendedScreen, SizesScalesAndZooms) {
  using O = std::optional<std::uint16_t>;
  struct Case {
    std::uint32_t w, h;
    std::uint16_t dpi;
    O scale, zoom;
    std::optional<ExtendPlan> want;
  };
  using MM = std::array<std::uint16_t, 2>;
  const Case cases[] = {
      {799, 600, 0, {}, {}, std::nullopt},
      {800, 539, 0, {}, {}, std::nullopt},
      {1920, 1080, 0, {}, {}, ExtendPlan{1920, 1080, 1, {}}},
      {3840, 2160, 0, O(150), {}, ExtendPlan{1920, 1080, 2, {}}},
      {3840, 2160, 0, O(125), {}, ExtendPlan{3840, 2160, 1, {}}},
      {5120, 2880, 0, O(100), {}, ExtendPlan{4096, 2304, 1, {}}},
      {2560, 1600, 220, {}, {}, ExtendPlan{1280, 800, 2, MM{296, 185}}},
      {1920, 1080, 0, {}, O(125), ExtendPlan{1536, 864, 2, {}}},
      {1000, 600, 0, {}, O(125), ExtendPlan{1000, 600, 1, {}}},
      {1999, 1201, 0, {}, {}, ExtendPlan{1998, 1200, 1, {}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plan_extended_screen(c.w, c.h, c.dpi, c.scale, c.zoom), c.want) << c.w << "x" << c.h;
  // Zoom 125 gives 1536 x 864 at scale 2, so 3072 pixels wide; that beats 2400 at zoom 80 and 1920
  // without zoom.
  EXPECT_EQ(largest_extended_size(1920, 1080, 0, {}), 3072u);
  // Below 800 x 540 the request is refused before zoom is looked at, so no plan exists.
  EXPECT_EQ(largest_extended_size(700, 500, 0, {}), 0u);
}

TEST(ExtendPlanText, ReadsLikeTheRecord) {
  // Scale 3 is never planned; the text prints whatever the record holds.
  EXPECT_EQ(debug_text({1280, 800, 3, {}}),
            "ExtendPlan { width: 1280, height: 800, scale: 3, size_mm: None }");
  EXPECT_EQ(debug_text({1280, 800, 2, std::array<std::uint16_t, 2>{296, 185}}),
            "ExtendPlan { width: 1280, height: 800, scale: 2, size_mm: Some((296, 185)) }");
}

}  // namespace
}  // namespace sk::video
