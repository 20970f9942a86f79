#include "core/sys/wide.h"

#include <string>

#include <gtest/gtest.h>

namespace sk::windows {
namespace {

TEST(FixedWide, CutsBeforeAPairThatDoesNotFit) {
  const std::string letters62(62, 'a');
  const std::u16string title = copy_to_fixed_wide(letters62 + "\U0001F600", 64);
  EXPECT_EQ(title, std::u16string(62, u'a') + u'\0');
  for (std::size_t field : {1u, 2u, 3u, 4u, 64u, 128u, 256u}) {
    for (std::size_t lead = 0; lead < 6; ++lead) {
      std::string text(lead, 'b');
      for (int i = 0; i < 200; ++i) text += "\U0001F600";
      const std::u16string out = copy_to_fixed_wide(text, field);
      ASSERT_LE(out.size(), field);
      ASSERT_EQ(out.back(), u'\0');
      // Never half a pair: it reads back without a replacement character.
      EXPECT_EQ(from_wide(std::u16string_view(out).substr(0, out.size() - 1)).find("\xEF\xBF\xBD"), std::string::npos)
          << field << " " << lead;
    }
  }
  EXPECT_EQ(copy_to_fixed_wide(std::string(300, 'x'), 256).size(), 256u);
  EXPECT_TRUE(copy_to_fixed_wide("x", 0).empty());
}

TEST(Wide, UnpairedSurrogatesBecomeReplacements) {
  EXPECT_EQ(from_wide(u"a\xD800" u"b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(from_wide(u"\xDC00"), "\xEF\xBF\xBD");
  EXPECT_EQ(to_wide("\xff"), u"\xFFFD");
  EXPECT_EQ(from_wide(to_wide("h\xC3\xA9\U0001F600")), "h\xC3\xA9\U0001F600");
}

}  // namespace
}  // namespace sk::windows
