#include "core/transfer/sending/source.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/config/files/files.h"
#include "core/config/files/test_dir.h"

namespace sk::transfer {
namespace {

namespace fs = std::filesystem;
using sk::testing::TempDir;
using sk::testing::write_text;

ClipItem file_item(std::uint64_t len, std::string folder = "") { return ClipItem::File{"a.png", len, "h", std::move(folder)}; }

SendSource open(ItemSource from, std::uint64_t len) {
  auto s = open_send_source(SendItem{std::move(from), file_item(len), 9, 2});
  EXPECT_TRUE(s.ok());
  return std::move(s).value();
}

TEST(SendSource, ChunksOfSharedBytes) {
  auto bytes = std::make_shared<const Bytes>(65'537, 'x');
  SendSource s = open({bytes}, 65'537);
  EXPECT_EQ(s.chunks, 2u);
  auto c1 = read_send_source(s, 1);
  ASSERT_TRUE(c1.ok() && c1->has_value());
  EXPECT_EQ((*c1)->data.size(), 1u);
  EXPECT_EQ((*c1)->index, 1u);
  EXPECT_EQ((*c1)->seq, 9u);
  EXPECT_EQ((*c1)->item, 2);
  EXPECT_FALSE(read_send_source(s, 2)->has_value());

  SendSource empty = open({std::make_shared<const Bytes>()}, 0);
  EXPECT_EQ(empty.chunks, 1u);
  auto e0 = read_send_source(empty, 0);
  ASSERT_TRUE(e0.ok() && e0->has_value());
  EXPECT_TRUE((*e0)->data.empty());
  EXPECT_FALSE(read_send_source(empty, 1)->has_value());

  SendSource shrunk = open({std::make_shared<const Bytes>(10, 'y')}, 11);
  auto bad = read_send_source(shrunk, 0);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(), "item is shorter than the 11 bytes offered");
}

TEST(SendSource, ChunksOfAFile) {
  TempDir dir;
  std::string content(5 * 65'536 + 3, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i / 65'536 + 'a');
  write_text(dir / "f", content);
  SendSource s = open({dir / "f"}, content.size());
  EXPECT_EQ(s.chunks, 6u);
  for (std::uint32_t n : {3u, 4u, 4u, 0u}) {
    auto c = read_send_source(s, n);
    ASSERT_TRUE(c.ok() && c->has_value());
    EXPECT_EQ((*c)->data.front(), static_cast<std::uint8_t>('a' + n));
    EXPECT_EQ((*c)->data.size(), 65'536u);
    EXPECT_EQ(s.position, std::optional<std::uint64_t>((n + 1) * 65'536ULL));
  }
  // A file that grew is cut at the offered size.
  SendSource grown = open({dir / "f"}, 65'540);
  auto last = read_send_source(grown, 1);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ((*last)->data.size(), 4u);

  // A file cut short fails where a chunk reaches past its end.
  SendSource longer = open({dir / "f"}, content.size() + 100);
  EXPECT_TRUE(read_send_source(longer, 4).ok());
  auto past = read_send_source(longer, 5);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().to_string(), fmt::format("file is shorter than the {} bytes offered", content.size() + 100));
  EXPECT_FALSE(longer.position.has_value());

  auto missing = open_send_source(SendItem{{dir / "gone"}, file_item(1), 1, 0});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(),
            fmt::format("opening {}: no such file or directory", fsutil::path_text(dir / "gone")));
}

TEST(SendSource, ItemsOfAnOffer) {
  std::vector<OfferedItem> items = {{{Path("/a")}, file_item(1)}, {{Path("/b")}, file_item(2)}};
  EXPECT_FALSE(clone_file_items(items, 5, 6, 0));
  EXPECT_FALSE(clone_file_items(items, 5, 5, 2));
  auto one = clone_file_items(items, 5, 5, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(std::get<Path>(one->source.from), Path("/b"));
  EXPECT_EQ(one->item, 1);
  EXPECT_EQ(clipboard::clone_clip_items(items).size(), 2u);

  EXPECT_EQ(clipboard::clip_kind_text(file_item(1, "photos")), "photos/a.png");
  EXPECT_EQ(clipboard::clip_kind_text(file_item(1)), "a.png");
  EXPECT_EQ(clipboard::clip_kind_text(ClipItem::Image{protocol::ClipImageFormat::Png, 640, 480, 1, "h"}), "image 640x480");
  EXPECT_EQ(clipboard::clip_kind_text(ClipItem::Rich{}), "formatted text");
}

}  // namespace
}  // namespace sk::transfer
