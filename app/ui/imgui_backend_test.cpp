/*
 * Checks the font set and the ImGui backend directly, with no window and no ImGui frame. A font
 * set made for a scale is handed to a backend, which then measures text or records items, and the
 * results are compared between scales, faces and sizes.
 */
#include "app/ui/imgui_backend.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/ui/fonts.h"

namespace sk::ui {
namespace {

TEST(Fonts, EmbeddedFacesCarryTheSymbols) {
  EXPECT_GT(fonts::inter_regular().size(), 100'000u);
  EXPECT_GT(fonts::inter_semibold().size(), 100'000u);
  FontSet set(1);
  for (Family f : {Family::Proportional, Family::Semibold}) {
    ImFont* font = set.font(f, 13).first;
    // The lookup without fallback gives null for a missing glyph; the ordinary one would hand back
    // a substitute and hide the gap.
    for (ImWchar c : {0x2699, 0x2316, 0x26F6, 0x229E, 0x00B7, 0x2026, 0x00E9})
      EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << std::hex << c;
  }
}

TEST(Fonts, TextIsMeasuredInPointsAtEveryScale) {
  FontSet one(1), two(2);
  ImGuiBackend a(one), b(two);
  Vec2 s1 = a.measure_text("Skerrivale", 13, Family::Proportional, 0);
  Vec2 s2 = b.measure_text("Skerrivale", 13, Family::Proportional, 0);
  EXPECT_GT(s1.x, 40);
  // Both widths are in points, so they may differ by 2 at most; a width left in pixels would be
  // about twice as large at scale 2.
  EXPECT_NEAR(s1.x, s2.x, 2);
  EXPECT_GT(a.measure_text("Skerrivale", 13, Family::Semibold, 0).x, s1.x);
  EXPECT_GT(a.measure_text("Skerrivale", 17, Family::Proportional, 0).x, s1.x);
  Vec2 wrapped = a.measure_text("one two three four five six", 13, Family::Proportional, 40);
  // Over twice the one-line height means the 40-point limit broke the text into at least three
  // lines.
  EXPECT_GT(wrapped.y, s1.y * 2);
}

// Hover text comes after its item is recorded (a disabled entry's reason among
// them); the items a harness reads carry it.
TEST(ImGuiBackendItems, HoverTextGivenAfterAnItemIsKeptWithIt) {
  FontSet fonts(1);
  ImGuiBackend b(fonts);
  b.keep_items(true);
  b.item({ItemKind::MenuItem, 7, "Send the clipboard", 13, Family::Proportional, {}, {}, false});
  b.item({ItemKind::Button, 8, "Other"});
  b.item_hover_text(7, "Clipboard sharing is off on Birch");
  // An id without an item must neither add an item nor change another one.
  b.item_hover_text(9, "an id nothing was recorded with");
  auto items = b.take_items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].hover_text, "Clipboard sharing is off on Birch");
  EXPECT_EQ(items[1].hover_text, "");
  // Without keeping items, nothing is kept to give it to.
  b.keep_items(false);
  b.item({ItemKind::Button, 7, "Send the clipboard"});
  b.item_hover_text(7, "ignored");
  EXPECT_TRUE(b.take_items().empty());
}

}  // namespace
}  // namespace sk::ui
