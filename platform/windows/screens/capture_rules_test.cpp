/*
 * Checks the capture's choices as plain calls on numbers, strings and byte buffers, so it needs
 * neither a desktop nor a graphics card. Results are compared with exact values and exact texts,
 * so a reworded message fails here as well as a wrong number. The read-back tests take their
 * source from mapped_rows, whose bytes tell their own row and column, and fill the target with
 * 0xEE beforehand, so that a byte left alone differs from a copied one. The tests share no state
 * and can run in any order.
 */
#include "platform/windows/screens/capture_rules.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace sk::windows {
namespace {

TEST(CaptureRules, OutputByNameElseTheFirstWithTheMonitorsRectangle) {
  // The rectangle is x, y, width, height, not edges: this monitor spans 1920 to 3200 across.
  const Monitor mon{"DISPLAY2", {1920, 0, 1280, 1024}};
  struct Out {
    std::string name;
    RawRect rect;
  };
  struct Case {
    const char* what;
    std::vector<Out> outputs;
    std::optional<std::size_t> want;
  };
  const RawRect other{0, 0, 1920, 1080};
  const Case cases[] = {
      {"name wins over an earlier rectangle", {{"DISPLAY9", mon.rect}, {"DISPLAY2", other}}, 1},
      {"two rectangles, no name: the first", {{"A", other}, {"B", mon.rect}, {"C", mon.rect}}, 1},
      {"a later name match after a fallback", {{"B", mon.rect}, {"X", other}, {"DISPLAY2", mon.rect}}, 2},
      {"nothing fits", {{"A", other}, {"B", {1920, 0, 1280, 1023}}}, std::nullopt},
      {"no outputs", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    OutputChoice choice(mon);
    // The index serves as the id, and the loop stops at the first true as open_screen does, so
    // outputs after a name match are never offered. In the third case id 0 is kept as the
    // fallback, id 1 fits nothing and id 2 matches by name, so 2 is chosen.
    for (std::size_t i = 0; i < c.outputs.size(); ++i)
      if (choice.offer(i, c.outputs[i].name, c.outputs[i].rect)) break;
    auto got = choice.chosen();
    if (c.want) {
      ASSERT_TRUE(got) << c.what;
      EXPECT_EQ(*got, *c.want) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().to_string(), "this computer no longer has a screen called DISPLAY2") << c.what;
    }
  }
}

TEST(CaptureRules, DeviceNamesLoseEveryLeadingPrefix) {
  EXPECT_EQ(output_name("\\\\.\\DISPLAY1"), "DISPLAY1");
  EXPECT_EQ(output_name("\\\\.\\\\\\.\\DISPLAY1"), "DISPLAY1");
  // The prefix is taken off the front only; at the end it belongs to the name.
  EXPECT_EQ(output_name("DISPLAY1\\\\.\\"), "DISPLAY1\\\\.\\");
  EXPECT_EQ(output_name(""), "");
}

TEST(CaptureRules, RectanglesFromEdgesHoldTheirSides) {
  EXPECT_EQ(rect_of_edges(-1280, 0, 0, 1024), (RawRect{-1280, 0, 1280, 1024}));
  EXPECT_EQ(rect_of_edges(0, 0, 0, 1080).w, 0);
  // Reversed edges give negative sides, not 0: 5 - 10 is -5. check_screen_size refuses such a
  // rectangle later.
  EXPECT_EQ(rect_of_edges(10, 10, 5, 5), (RawRect{10, 10, -5, -5}));
  // Edges from a driver that would overflow a plain subtraction.
  EXPECT_EQ(rect_of_edges(-2147483647 - 1, 0, 2147483647, 1).w, 2147483647);
}

TEST(CaptureRules, AScreenWithoutASizeIsRefused) {
  EXPECT_TRUE(check_screen_size({0, 0, 1, 1}));
  // One bad side is enough: the last rectangle has a good height of 20 and is refused for its
  // width of -5.
  for (const RawRect r : {RawRect{0, 0, 0, 1080}, RawRect{0, 0, 1920, 0}, RawRect{10, 10, -5, 20}}) {
    auto c = check_screen_size(r);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().to_string(), "that screen has no size");
  }
}

TEST(CaptureRules, RotationCodesAndTextureSizes) {
  // Each pair is the DXGI value, then the code. DXGI counts unspecified as 0 and identity as 1, so
  // a quarter turn is 2 there and 1 here; values past 4 fall back to 0.
  const std::pair<std::uint32_t, std::uint8_t> codes[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 0}, {99, 0}};
  for (auto [dxgi, code] : codes) EXPECT_EQ(rotation_code(dxgi), code) << dxgi;
  EXPECT_EQ(texture_size(1920, 1080, 0), (TextureSize{1920, 1080}));
  EXPECT_EQ(texture_size(1920, 1080, 1), (TextureSize{1080, 1920}));
  EXPECT_EQ(texture_size(1920, 1080, 2), (TextureSize{1920, 1080}));
  EXPECT_EQ(texture_size(1920, 1080, 3), (TextureSize{1080, 1920}));
  // A negative side becomes 0. A plain conversion to unsigned would ask for a texture 4294967292
  // wide.
  EXPECT_EQ(texture_size(-4, 1080, 0), (TextureSize{0, 1080}));
}

TEST(CaptureRules, RefusedDuplicationsAndAcquireAnswers) {
  // The description "x" is missing from the expected text: the two codes with a sentence of their
  // own ignore it, and the last check shows another code quoting it.
  EXPECT_EQ(duplication_error(kAccessDenied, "x").to_string(),
            "Windows is showing a secure screen -- a User Account Control prompt, or the sign-in screen -- and no "
            "application may read it.");
  EXPECT_EQ(duplication_error(kDxgiUnsupported, "x").to_string(),
            "Windows will not duplicate this screen. That usually means Skerrivale is running on a different "
            "graphics card from the one driving it.");
  EXPECT_EQ(duplication_error(0x80004001, "Not implemented").to_string(),
            "could not start reading this screen: Not implemented");

  // Access denied means Lost here, although duplication_error makes a refusal of it: a running
  // capture may get its screen back once the secure desktop closes. Device removed (0x887A0005)
  // and E_FAIL (0x80004005) are Failed.
  const std::pair<std::uint32_t, AcquireAnswer> answers[] = {
      {0, AcquireAnswer::Took},           {kDxgiWaitTimeout, AcquireAnswer::NothingNew},
      {kDxgiAccessLost, AcquireAnswer::Lost}, {kAccessDenied, AcquireAnswer::Lost},
      {kDxgiInvalidCall, AcquireAnswer::Lost}, {0x887A0005, AcquireAnswer::Failed},
      {0x80004005, AcquireAnswer::Failed}};
  for (auto [hr, want] : answers) EXPECT_EQ(acquire_answer(hr), want) << std::hex << hr;

  EXPECT_TRUE(check_picture_size(1920, 1080, 1920, 1080));
  auto wrong = check_picture_size(1280, 720, 1920, 1080);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "that screen handed over a picture 1280x720 where one 1920x1080 was expected");
}

TEST(CaptureRules, CaptureSupportTexts) {
  EXPECT_EQ(capture_support_text(OutputSearchEnd::Attached), std::nullopt);
  EXPECT_EQ(capture_support_text(OutputSearchEnd::AdaptersDone),
            "This computer has no screen that can be captured. A Remote Desktop session cannot send a picture of the "
            "screen it is showing you.");
  EXPECT_EQ(capture_support_text(OutputSearchEnd::Failed),
            "This computer's graphics driver does not offer screen capture.");
}

// A mapped picture whose byte at (row, column) is row * 16 + column, mod 256.
std::vector<std::uint8_t> mapped_rows(std::size_t pitch, std::size_t rows) {
  std::vector<std::uint8_t> m(pitch * rows);
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < pitch; ++c) m[r * pitch + c] = std::uint8_t(r * 16 + c);
  return m;
}

TEST(CaptureRules, ReadBackPacksRowsAndSkipsWhatDoesNotFit) {
  {
    // Pitch beyond the width: the padding stays out; an odd height copies height / 2 chroma rows.
    const std::uint32_t w = 4, h = 5;
    const auto m = mapped_rows(8, 8);
    // 4 x 5 luma bytes and 4 x 2 chroma bytes make 28.
    std::vector<std::uint8_t> pic(w * h + w * (h / 2), 0xEE);
    copy_nv12_rows({m.data(), std::size_t(h) * 8 * 3 / 2}, 8, w, h, pic);
    // In the mapping the chroma starts at row 5, right after the luma, so one formula covers the 7
    // rows: row 6, column 3 must hold 6 * 16 + 3 = 99.
    for (std::uint32_t r = 0; r < h + h / 2; ++r)
      for (std::uint32_t c = 0; c < w; ++c) EXPECT_EQ(pic[r * w + c], std::uint8_t(r * 16 + c)) << r << "," << c;
  }
  {
    // A picture buffer too short for every row: the rows that fit only.
    const auto m = mapped_rows(4, 6);
    // Ten bytes hold rows 0 and 1 and half of row 2. Row 2 would end at byte 12, so it is dropped
    // whole and byte 8 keeps its 0xEE.
    std::vector<std::uint8_t> pic(10, 0xEE);
    copy_nv12_rows(m, 4, 4, 4, pic);
    EXPECT_EQ(pic[4], 16);
    EXPECT_EQ(pic[8], 0xEE);
  }
  {
    // A pitch of 0, or a mapping shorter than the pitch says: nothing read beyond it, no crash.
    const auto m = mapped_rows(4, 6);
    std::vector<std::uint8_t> pic(24, 0xEE);
    copy_nv12_rows(m, 0, 4, 4, pic);
    EXPECT_EQ(pic, std::vector<std::uint8_t>(24, 0xEE));
    // Nine mapped bytes hold rows 0 and 1; row 2 would need bytes 8 to 11.
    copy_nv12_rows({m.data(), 9}, 4, 4, 4, pic);
    EXPECT_EQ(pic[0], 0);
    EXPECT_EQ(pic[4], 16);
    EXPECT_EQ(pic[8], 0xEE);
    // Row 0 starts at offset 0 whatever the pitch is, so it is copied again; row 1 would start at
    // 4294967295. Byte 4 is still 16 from the call before.
    copy_nv12_rows(m, 0xFFFFFFFFu, 4, 4, pic);  // rows far beyond the mapping
    EXPECT_EQ(pic[4], 16);
    EXPECT_EQ(pic[8], 0xEE);
  }
}

TEST(CaptureRules, ReadBackRefusesAPitchWithNoWholeRow) {
  // A picture 4 wide and 4 high; the mapping holds rows 8 apart.
  const auto m = mapped_rows(8, 6);
  struct Case {
    std::uint32_t pitch;
    std::string error;  // empty: read
  } cases[] = {
      {0, "could not read the picture back (rows 0 bytes apart in a picture 4 wide)"},
      {3, "could not read the picture back (rows 3 bytes apart in a picture 4 wide)"},
      {4, ""},
      {8, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> pic(24, 0xEE);
    auto r = read_back_nv12(m.data(), c.pitch, 4, 4, pic);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.pitch << ": " << r.error().to_string();
      // With a pitch of 4 the same mapping is read closer together: byte 4 is then row 0, column
      // 4, which holds 4, and byte 20 is row 2, column 4, which holds 36.
      EXPECT_EQ(pic[4], std::uint8_t(c.pitch == 8 ? 16 : 4)) << c.pitch;
      EXPECT_EQ(pic[20], std::uint8_t(c.pitch == 8 ? 80 : 36)) << c.pitch;  // the second chroma row
    } else {
      ASSERT_FALSE(r) << c.pitch;
      EXPECT_EQ(r.error().to_string(), c.error);
      // A refusal must leave the caller's picture untouched.
      EXPECT_EQ(pic, std::vector<std::uint8_t>(24, 0xEE)) << c.pitch;
    }
  }
}

TEST(CaptureRules, EveryAlphaByteBecomesOpaque) {
  std::vector<std::uint8_t> p(4 * 3);
  std::iota(p.begin(), p.end(), 0);
  make_opaque(p);
  EXPECT_EQ(p, (std::vector<std::uint8_t>{0, 1, 2, 255, 4, 5, 6, 255, 8, 9, 10, 255}));
}

}  // namespace
}  // namespace sk::windows
