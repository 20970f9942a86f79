#include "core/hotkeys/pairing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace sk::pairing {
namespace {

TEST(PairingWords, TableIsSortedDistinctShortLowerCase) {
  auto t = word_table();
  ASSERT_EQ(t.size(), 256u);
  std::set<std::string_view> seen(t.begin(), t.end());
  EXPECT_EQ(seen.size(), 256u);
  for (std::size_t i = 0; i < t.size(); ++i) {
    EXPECT_GE(t[i].size(), 3u) << t[i];
    EXPECT_LE(t[i].size(), 8u) << t[i];
    for (char c : t[i]) EXPECT_TRUE(c >= 'a' && c <= 'z') << t[i];
    if (i) {
      EXPECT_LT(t[i - 1], t[i]);
    }
  }
}

TEST(PairingWords, SameWhicheverSideAsksAndFourWords) {
  std::string a(64, 'a'), b = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  std::string w = pairing_words_text(a, b);
  EXPECT_EQ(w, pairing_words_text(b, a));
  EXPECT_EQ(std::count(w.begin(), w.end(), ' '), 3);
  EXPECT_NE(w, pairing_words_text(a, std::string(64, 'c')));
  // Ids that are not keys are taken as text; a prefix and its longer form differ.
  EXPECT_EQ(pairing_words_text("ab", "abc"), pairing_words_text("abc", "ab"));
  EXPECT_NE(pairing_words_text("ab", "abc"), pairing_words_text("ab", "abd"));
  // Upper-case hex is not a computer id's form, so it stands for its own text.
  std::string upper(64, 'A');
  EXPECT_NE(pairing_words_text(upper, b), pairing_words_text(a, b));
  std::string empty = pairing_words_text("", "");
  EXPECT_EQ(std::count(empty.begin(), empty.end(), ' '), 3);
}

}  // namespace
}  // namespace sk::pairing
