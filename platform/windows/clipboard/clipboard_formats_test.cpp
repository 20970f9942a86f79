#include "platform/windows/clipboard/clipboard_formats.h"

#include <gtest/gtest.h>

#include "platform/api/clipboard.h"

namespace sk::windows {
namespace {

TEST(HtmlFragment, ReadsBackWhatTheWriterWrapped) {
  for (std::string html : {"", "<b>bold</b>", "caf\xC3\xA9 <i>x</i> \xF0\x9F\x99\x82"}) {
    const std::string data = platform::html_clipboard_format(html);
    EXPECT_EQ(html_fragment(data).value(), html);
    EXPECT_EQ(html_fragment(data + std::string(1, '\0')).value(), html) << "a closing NUL is not HTML";
  }
}

TEST(HtmlFragment, OffsetsOfOtherWritersAndBadOnes) {
  // Fragment offsets where they hold; the document's where they do not; otherwise nothing.
  const std::string doc = "<html><body><!--StartFragment-->hi<!--EndFragment--></body></html>";
  const auto data = [&](std::string head) {
    return head + doc;
  };
  // A header of fixed width so the offsets below stay right.
  const auto head = [](long sh, long eh, long sf, long ef) {
    return fmt::format("Version:1.0\r\nStartHTML:{:08}\r\nEndHTML:{:08}\r\nStartFragment:{:08}\r\nEndFragment:{:08}\r\n",
                       sh, eh, sf, ef);
  };
  const std::size_t h = head(0, 0, 0, 0).size(), total = h + doc.size();
  const std::size_t sf = h + doc.find("hi"), ef = sf + 2;
  struct Case {
    std::string data;
    std::optional<std::string> want;
  } cases[] = {
      {data(head(h, total, sf, ef)), "hi"},
      {data(head(h, total, ef, sf)), doc},                 // fragment backwards
      {data(head(h, total, sf, total + 1)), doc},          // fragment past the end
      {data(head(h, total + 5, sf, total + 1)), std::nullopt},
      {data(head(0, total, 1, 2)), std::nullopt},          // offsets inside the header
      {"Version:0.9\r\n" + doc, std::nullopt},
      {"", std::nullopt},
      {"StartFragment:99999999999999999999\r\nEndFragment:1\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = html_fragment(c.data);
    if (c.want) {
      ASSERT_TRUE(got) << c.data;
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_FALSE(got) << c.data;
    }
  }
}

TEST(DropFiles, ListsComeBackInOrder) {
  const std::vector<std::string> paths{"C:\\a.txt", "D:\\Fotos\\caf\xC3\xA9 \xF0\x9F\x99\x82.png", "\\\\host\\share\\x"};
  const auto bytes = hdrop_from_paths(paths);
  ASSERT_GE(bytes.size(), 20u);
  EXPECT_EQ(bytes[0], 20);
  EXPECT_EQ(bytes[16], 1) << "names are announced as wide";
  EXPECT_EQ(bytes.size() % 2, 0u);
  EXPECT_EQ(bytes[bytes.size() - 1], 0);
  EXPECT_EQ(bytes[bytes.size() - 3], 0);
  auto back = names_from_hdrop(bytes);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->wide);
  EXPECT_EQ(back->names, paths);
}

TEST(DropFiles, BadListsAreRefusedNotOverrun) {
  auto list = hdrop_from_paths({"C:\\x"});
  std::vector<std::uint8_t> short_header(list.begin(), list.begin() + 19);
  EXPECT_FALSE(names_from_hdrop(short_header));
  auto past = list;
  past[0] = 0xFF;
  EXPECT_FALSE(names_from_hdrop(past));
  auto empty = hdrop_from_paths({});
  EXPECT_FALSE(names_from_hdrop(empty));
  // No closing NULs at all: the name that runs to the end still counts.
  std::vector<std::uint8_t> open_end(list.begin(), list.end() - 4);
  EXPECT_EQ(names_from_hdrop(open_end).value().names, std::vector<std::string>{"C:\\x"});
  // 8-bit names come back for the caller to convert.
  std::vector<std::uint8_t> narrow(20, 0);
  narrow[0] = 20;
  for (char c : std::string("C:\\n\0D:\\m\0\0", 11)) narrow.push_back(static_cast<std::uint8_t>(c));
  auto n = names_from_hdrop(narrow);
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->wide);
  EXPECT_EQ(n->names, (std::vector<std::string>{"C:\\n", "D:\\m"}));
}

platform::ClipboardPicture sample(std::uint32_t w, std::uint32_t h) {
  platform::ClipboardPicture p{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) {
    p.rgba.insert(p.rgba.end(), {std::uint8_t(i * 7), std::uint8_t(i * 13 + 1), std::uint8_t(i * 29 + 2),
                                 std::uint8_t(255 - i)});
  }
  return p;
}

TEST(Dib, PicturesComeBackThroughTheVersion5Form) {
  for (auto [w, h] : {std::pair{1u, 1u}, {3u, 2u}, {5u, 7u}}) {
    const auto p = sample(w, h);
    const auto dib = dibv5_from_picture(p);
    ASSERT_EQ(dib.size(), 124 + w * h * 4);
    auto back = picture_from_dib(dib);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, p) << w << "x" << h;
  }
}

// A plain BITMAPINFOHEADER DIB as older programs write it.
std::vector<std::uint8_t> info_dib(std::int32_t w, std::int32_t h, std::uint16_t bits, std::uint32_t compression,
                                   const std::vector<std::uint8_t>& extra, const std::vector<std::uint8_t>& rows) {
  std::vector<std::uint8_t> d(40, 0);
  const auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int k = 0; k < n; ++k) d[at + k] = std::uint8_t(v >> (8 * k));
  };
  put(0, 40, 4);
  put(4, static_cast<std::uint32_t>(w), 4);
  put(8, static_cast<std::uint32_t>(h), 4);
  put(12, 1, 2);
  put(14, bits, 2);
  put(16, compression, 4);
  d.insert(d.end(), extra.begin(), extra.end());
  d.insert(d.end(), rows.begin(), rows.end());
  return d;
}

TEST(Dib, OtherProgramsForms) {
  // 2x2, 24 bits, bottom-up, rows padded to 8 bytes: bottom row blue, red; top row green, white.
  const std::vector<std::uint8_t> rows24{255, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 255, 255, 0, 0};
  auto p24 = picture_from_dib(info_dib(2, 2, 24, 0, {}, rows24));
  ASSERT_TRUE(p24) << p24.error().to_string();
  EXPECT_EQ(p24->rgba, (std::vector<std::uint8_t>{0, 255, 0, 255, 255, 255, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255}));

  // 32 bits BI_RGB with the fourth byte left 0: opaque. Top-down (negative height).
  const std::vector<std::uint8_t> rows32{1, 2, 3, 0, 4, 5, 6, 0};
  auto p32 = picture_from_dib(info_dib(1, -2, 32, 0, {}, rows32));
  ASSERT_TRUE(p32) << p32.error().to_string();
  EXPECT_EQ(p32->rgba, (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));

  // BI_BITFIELDS after a 40-byte header: the masks sit between header and pixels; red in the low byte.
  const std::vector<std::uint8_t> masks{0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0};
  auto pm = picture_from_dib(info_dib(1, 1, 32, 3, masks, {10, 20, 30, 0}));
  ASSERT_TRUE(pm) << pm.error().to_string();
  EXPECT_EQ(pm->rgba, (std::vector<std::uint8_t>{10, 20, 30, 255}));
}

TEST(Dib, BadBitmapsAreRefusedNotOverrun) {
  const std::vector<std::uint8_t> row{1, 2, 3, 4};
  std::vector<std::vector<std::uint8_t>> bad{
      {},
      info_dib(1, 1, 32, 0, {}, {}),                 // no pixels
      info_dib(100000, 100000, 32, 0, {}, row),      // claims far more than it holds
      info_dib(0, 1, 32, 0, {}, row),
      info_dib(1, 0, 32, 0, {}, row),
      info_dib(-1, 1, 32, 0, {}, row),
      info_dib(1, INT32_MIN, 32, 0, {}, row),
      info_dib(1, 1, 8, 0, {}, row),                 // palettes are not read
      info_dib(1, 1, 32, 1, {}, row),                // run-length
      info_dib(1, 1, 24, 3, {}, row),
  };
  auto huge_header = info_dib(1, 1, 32, 0, {}, row);
  huge_header[0] = 0xFF;
  huge_header[1] = 0xFF;
  bad.push_back(huge_header);
  for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_FALSE(picture_from_dib(bad[i])) << "case " << i;
}

}  // namespace
}  // namespace sk::windows
