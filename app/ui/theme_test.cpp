#include "app/ui/theme.h"

#include <gtest/gtest.h>

namespace sk::ui::theme {
namespace {

TEST(Theme, AppearanceSetsTheFlagAndWritesThePreferenceOnce) {
  ThemeState st;
  st.system_light = true;
  apply_appearance(st, 2);
  EXPECT_FALSE(light()) << "dark on a light system";
  apply_appearance(st, 0);
  EXPECT_TRUE(light()) << "system follows the system";
  int writes = st.writes;
  apply_appearance(st, 0);
  EXPECT_EQ(st.writes, writes);
  st.system_light.reset();
  apply_appearance(st, 0);
  EXPECT_FALSE(light()) << "unknown system theme: the dark fallback";
  apply_appearance(st, 1);
  EXPECT_TRUE(light());
  set_light(false);
}

TEST(Theme, SelectionFillAndStates) {
  EXPECT_EQ(install_style(palette(false), false).selection_fill, (Color{40, 52, 98, 255}));
  EXPECT_EQ(install_style(palette(true), true).selection_fill, (Color{174, 186, 234, 255}));
  Visuals v = install_style(palette(true), true);
  EXPECT_EQ(v.hovered.weak_fill, palette(true)[3]);
  EXPECT_EQ(v.active.border, palette(true)[10]);
  EXPECT_EQ(v.panel_fill, (Color{243, 244, 248, 255}));
  EXPECT_EQ(shadows(false).second.color, (Color{0, 0, 0, 112}));
  EXPECT_EQ(shadows(true).first.color, (Color{27, 36, 58, 20}));
}

TEST(Theme, BlendRoundsAndHolds) {
  EXPECT_EQ(blend({0, 0, 0, 255}, {255, 255, 255, 255}, 0.5f), (Color{128, 128, 128, 255}));
  EXPECT_EQ(blend({10, 20, 30, 0}, {200, 200, 200, 0}, 2.f), (Color{255, 255, 255, 255}));
}

TEST(Theme, IconIsSquareRgbaWithTransparentCorners) {
  auto icon = draw_icon(32);
  ASSERT_EQ(icon.size(), 4096u);
  EXPECT_EQ(icon[3], 0) << "top-left corner";
  std::size_t mid = (16 * 32 + 16) * 4;
  EXPECT_EQ(icon[mid + 3], 255);
  auto big = draw_icon(128);
  EXPECT_EQ(big.size(), 128u * 128u * 4u);
  EXPECT_TRUE(draw_icon(0).empty());
}

}  // namespace
}  // namespace sk::ui::theme
