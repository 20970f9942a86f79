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
  EXPECT_NEAR(s1.x, s2.x, 2);
  EXPECT_GT(a.measure_text("Skerrivale", 13, Family::Semibold, 0).x, s1.x);
  EXPECT_GT(a.measure_text("Skerrivale", 17, Family::Proportional, 0).x, s1.x);
  Vec2 wrapped = a.measure_text("one two three four five six", 13, Family::Proportional, 40);
  EXPECT_GT(wrapped.y, s1.y * 2);
}

// The window's items, kept for a harness, carry the hover text a view gives an item
// after drawing it, as the recorder's do.
TEST(ImGuiBackendItems, HoverTextGivenAfterTheItemIsKept) {
  FontSet one(1);
  ImGuiBackend b(one);
  b.keep_items(true);
  ItemRecord box;
  box.kind = ItemKind::Custom;
  box.id = 7;
  box.text = "Birch";
  b.item(box);
  b.item_hover_text(7, "Drag to place it");
  b.item_hover_text(8, "an item never drawn");
  auto items = b.take_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].hover_text, "Drag to place it");
}

}  // namespace
}  // namespace sk::ui
