/*
 * Feeds NoteIcons a map of good and bad pictures through a counting fetch function, then checks
 * what came back, how often each key was fetched and what reached the log. Three rounds of the
 * same lookups stand for three drawn frames, so a result that was not kept shows up as a higher
 * count.
 */
#include "app/pages/frame/note_icons.h"

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/clipboard/png_testing.h"

namespace sk::ui::computers {
namespace {

std::shared_ptr<const std::string> bytes_of(const std::vector<std::uint8_t>& b) {
  return std::make_shared<const std::string>(b.begin(), b.end());
}

// Moves on by one character after a hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(NoteIcons, SizesAndBadBytesAreDecidedOnceAndLoggedOnce) {
  using clipboard::test_png::encode;
  auto corrupt = encode(16, 16, PNG_FORMAT_RGBA);
  // Cutting the tail leaves the header whole, so this 16x16 picture passes the size check and
  // fails in the decoder instead.
  corrupt.resize(corrupt.size() - 20);
  std::map<std::string, std::shared_ptr<const std::string>> store = {
      {"ok", bytes_of(encode(256, 256, PNG_FORMAT_RGBA))},
      {"wide", bytes_of(encode(257, 10, PNG_FORMAT_RGBA))},
      {"tall", bytes_of(encode(10, 257, PNG_FORMAT_RGB))},
      {"huge", bytes_of(clipboard::test_png::header_only(100000, 100000))},
      {"corrupt", bytes_of(corrupt)},
      {"text", std::make_shared<const std::string>("not a picture")},
  };
  std::map<std::string, int> fetched;
  NoteIcons icons;
  NoteIcons::Fetch fetch = [&](const std::string& key) -> std::optional<std::shared_ptr<const std::string>> {
    ++fetched[key];
    if (auto it = store.find(key); it != store.end()) return it->second;
    return std::nullopt;
  };
  log::Capture logs("warn");
  for (int frame = 0; frame < 3; ++frame) {
    const clipboard::RgbaImage* ok = icons.resolve("ok", fetch);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->width, 256u);
    for (const char* bad : {"wide", "tall", "huge", "corrupt", "text"}) EXPECT_FALSE(icons.resolve(bad, fetch)) << bad;
    // This key is not in the store, so the fetch gives nullopt and no entry is made for it.
    EXPECT_FALSE(icons.resolve("later", fetch));
  }
  for (const char* key : {"ok", "wide", "tall", "huge", "corrupt", "text"}) EXPECT_EQ(fetched[key], 1) << key;
  EXPECT_EQ(fetched["later"], 3) << "bytes that have not come yet are asked for again";
  std::string text = logs.text();
  EXPECT_EQ(count(text, "an app icon of 257x10 is too big to draw"), 1u);
  EXPECT_EQ(count(text, "an app icon of 10x257 is too big to draw"), 1u);
  EXPECT_EQ(count(text, "an app icon of 100000x100000 is too big to draw"), 1u);
  // One line from the cut picture and one from the plain text, which has no readable size and so
  // goes on to the decoder.
  EXPECT_EQ(count(text, "an app icon would not decode: "), 2u);

  // Gone from every note: forgotten, so the key is tried afresh if it comes back.
  icons.keep_only({"ok"});
  // Six keys had entries, five of them null; the one that was kept remains.
  EXPECT_EQ(icons.size(), 1u);
  EXPECT_FALSE(icons.resolve("wide", fetch));
  EXPECT_EQ(fetched["wide"], 2);
  icons.keep_only({});
  EXPECT_EQ(icons.size(), 0u);
}

}  // namespace
}  // namespace sk::ui::computers
