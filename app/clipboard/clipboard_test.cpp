/*
 * Checks the clipboard readers and writers against an in-memory clipboard, with no desktop needed.
 * Calling copy on it stands for another program copying something; the functions under test then
 * read that content or write over it. Results are judged by what they return, by the content and
 * calls the simulated clipboard kept, and by the log lines a capture caught. The picture tests
 * share the process-wide cache behind png_of_picture, so a picture encoded in one may still be
 * held when the next begins.
 */
#include "app/clipboard/clipboard.h"

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/clipboard/png.h"
#include "core/config/files/files.h"
#include "core/config/files/test_dir.h"
#include "platform/sim/sim_clipboard.h"

namespace sk::clipboard {
namespace {

using sim::SimClipboard;
using sim::SimClipContent;

// By itself i * 7 repeats every 256 bytes, which is one row at 64 pixels wide; i / 4099 shifts the
// pattern further down. A salt of 1 raises each byte by one, wrapping at 256, for a picture of
// equal size with other content.
platform::ClipboardPicture gradient(std::uint32_t w, std::uint32_t h, std::uint8_t salt = 0) {
  platform::ClipboardPicture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (std::size_t i = 0; i < p.rgba.size(); ++i) p.rgba[i] = std::uint8_t(i * 7 + i / 4099 + salt);
  return p;
}

TEST(ClipboardRead, HtmlIsUnwrappedAndRefusedWhenBlankOrTooLong) {
  // Wrapping nothing gives 106 bytes; the first 92 are the head, the last 14 the tail.
  const std::string head = platform::wrap_html("").substr(0, 92);
  struct Case {
    std::string held;
    std::optional<std::string> given;
  } cases[] = {
      {platform::wrap_html("<b>x</b>"), "<b>x</b>"},
      {platform::wrap_html(""), std::nullopt},  // 106 bytes unwrap to nothing
      {head + "<i>y</i>", head + "<i>y</i>"},  // head without tail stays whole
      {" \r\n\t\u3000 ", std::nullopt},
      {std::string(kMaxHtmlBytes, 'a'), std::string(kMaxHtmlBytes, 'a')},
      {std::string(kMaxHtmlBytes + 1, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    SimClipboard b;
    b.copy({.html = c.held});
    // Only the first 40 bytes are printed on failure, as two of the cases hold 8 MiB or more.
    EXPECT_EQ(read_html(b), c.given) << c.held.substr(0, 40);
  }
  // A clipboard nothing was copied to gives no value at all, not an empty string.
  SimClipboard empty;
  EXPECT_EQ(read_html(empty), std::nullopt);
  EXPECT_EQ(read_text(empty), std::nullopt);
}

TEST(ClipboardRead, FilesLogWhenMissing) {
  // The reader returns no reason, so the cause shows in the log alone; the capture has to stand
  // before the call.
  log::Capture cap;
  SimClipboard b;
  EXPECT_FALSE(read_files(b));
  EXPECT_TRUE(cap.contains("no clipboard files: no file list on the clipboard"));
  b.copy({.files = std::vector<std::string>{"/a b/c", "/d"}});
  EXPECT_EQ(read_files(b), (std::vector<std::filesystem::path>{"/a b/c", "/d"}));
}

TEST(ClipboardFiles, NamesOutsideTheCodePageGoAsUtf8AndComeBackWhole) {
  // Greek, Han and an emoji: no one Windows code page holds them all.
  const std::string name = "\u03a9 \u4e2d\u6587 \U0001F600.txt";
  sk::testing::TempDir dir;
  const std::filesystem::path file = dir.path() / fsutil::path_from_utf8(name);
  sk::testing::write_text(file, "x");
  SimClipboard b;
  ASSERT_TRUE(set_files(b, {file}));
  // The list is first looked at as the backend holds it, in UTF-8, before read_files turns it back
  // into a path.
  auto held = b.read_files();
  ASSERT_TRUE(held && held->size() == 1u);
  EXPECT_TRUE(held->front().ends_with(name)) << held->front();
  auto back = read_files(b);
  ASSERT_TRUE(back && back->size() == 1u);
  EXPECT_EQ(back->front(), file);
  EXPECT_TRUE(std::filesystem::exists(back->front()));
}

TEST(ClipboardRead, PicturesAreEncodedOnceAndRoundTrip) {
  SimClipboard b;
  b.copy({.picture = gradient(64, 48)});
  auto first = read_png(b);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 64u);
  EXPECT_EQ(first->hash.size(), 64u);
  auto again = read_png(b);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->png, first->png);  // the cached buffer itself
  auto decoded = decode_png_rgba(*first->png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->rgba, gradient(64, 48).rgba);
  // Same size, other bytes: were the key made from the size alone, the cached first picture would
  // come back here.
  b.copy({.picture = gradient(64, 48, 1)});
  auto other = read_png(b);
  ASSERT_TRUE(other);
  EXPECT_NE(other->hash, first->hash);
}

TEST(ClipboardRead, PicturesPastTheLimitsGiveNothing) {
  struct Case {
    platform::ClipboardPicture picture;
    std::string log;
  } cases[] = {
      {{0, 10, {}}, "clipboard image not shareable: bitmap has no pixels"},
      {{8000, 4001, {}}, "clipboard image not shareable: bitmap is 8000x4001, past the 32000000 pixel limit"},
      {{2, 2, std::vector<std::uint8_t>(15)}, "clipboard image not shareable: bitmap is 15 bytes, expected 16"},
  };
  // The second picture carries no bytes, yet the log speaks of its pixels: the pixel limit is
  // checked before the byte count.
  for (auto& c : cases) {
    log::Capture cap;
    SimClipboard b;
    b.copy({.picture = c.picture});
    EXPECT_FALSE(read_png(b));
    EXPECT_TRUE(cap.contains(c.log)) << c.log;
  }
  // 8000 x 4000 is the largest accepted.
  EXPECT_TRUE(png_of_picture({8000, 4000, std::vector<std::uint8_t>(8000u * 4000 * 4)}));
}

TEST(ClipboardWrite, WritersNameTheirStepAndDecodeBeforeTouching) {
  SimClipboard b;
  ASSERT_TRUE(set_formatted_text(b, "<p>hi</p>", std::nullopt));
  // Nothing follows the bar because no plain text was given.
  EXPECT_EQ(b.calls().back(), "write_html <p>hi</p> | ");
  ASSERT_TRUE(set_text(b, "kept"));
  auto bad = set_image(b, std::vector<std::uint8_t>{'n', 'o', 'p', 'e'});
  ASSERT_FALSE(bad);
  // A search from position 0 can only match at the start, so this is a prefix test: the decoding
  // error comes first, with no step name before it.
  EXPECT_EQ(bad.error().to_string().rfind("reading PNG header: ", 0), 0u);
  EXPECT_EQ(b.content().text, "kept");

  auto png = encode_png_rgba(3, 2, gradient(3, 2).rgba);
  ASSERT_TRUE(png);
  ASSERT_TRUE(set_image(b, *png));
  EXPECT_EQ(b.content().picture, gradient(3, 2));
  // The PNG bytes arrive as they were handed in, beside the decoded pixels.
  EXPECT_EQ(b.content().png, *png);

  // The writers run while the table below is being built, so the failure has to be set before it.
  b.set_failure("clipboard is busy");
  struct Case {
    Status st;
    const char* text;
  } cases[] = {
      {set_text(b, "x"), "setting clipboard text: clipboard is busy"},
      {set_formatted_text(b, "x", "y"), "setting formatted clipboard text: clipboard is busy"},
      {set_image(b, *png), "setting clipboard image: clipboard is busy"},
      {set_files(b, {"/tmp/a"}), "setting clipboard files: clipboard is busy"},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.st);
    EXPECT_EQ(c.st.error().to_string(), c.text);
  }
}

}  // namespace
}  // namespace sk::clipboard
