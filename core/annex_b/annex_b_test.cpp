#include "core/annex_b/annex_b.h"

#include <gtest/gtest.h>

namespace sk::annex_b {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(AnnexB, Facts) {
  struct Case {
    const char* name;
    Bytes in;
    KeyframeFacts want;
  } cases[] = {
      {"no start code", {1, 2, 3, 4, 5}, {}},
      {"idr slice", {0, 0, 1, 0x65, 9, 9}, {true, true, false, false}},
      {"parameter sets and idr", {0, 0, 0, 1, 0x67, 7, 0, 0, 0, 1, 0x68, 8, 0, 0, 0, 1, 0x65, 5}, {true, true, true, false}},
      {"unreferenced slice", {0, 0, 1, 0x01, 4}, {true, false, false, true}},
      {"referenced slice", {0, 0, 1, 0x21, 4}, {true, false, false, false}},
      {"start code at the very end", {9, 0, 0, 0, 1}, {}},
      {"three-byte code at the end", {9, 9, 0, 0, 1}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(keyframe_facts(c.in), c.want) << c.name;
  EXPECT_EQ(nal_headers(Bytes{0, 0, 1, 0x67, 0, 0, 0, 1, 0x41, 1}), (Bytes{0x67, 0x41}));
}

TEST(AnnexB, PrefixUnitsGoWithTheirStartCodes) {
  Bytes in = {7, 7, 0, 0, 1, 0x6E, 1, 2, 0, 0, 0, 1, 0x41, 3, 4};
  EXPECT_EQ(without_prefix_nals(in), (Bytes{7, 7, 0, 0, 0, 1, 0x41, 3, 4}));
  Bytes clean = {7, 0, 0, 1, 0x41, 3, 0, 0, 1};
  EXPECT_EQ(without_prefix_nals(clean), clean);
  Bytes out = {42};
  copy_without_prefix_nals(out, Bytes{0, 0, 1, 0x6E, 5});
  EXPECT_EQ(out, (Bytes{42}));
}

}  // namespace
}  // namespace sk::annex_b
