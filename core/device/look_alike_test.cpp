#include <gtest/gtest.h>

#include "core/device/languages.h"
#include "core/device/look_alike.h"

namespace sk::device {
namespace {

TEST(LookAlike, ConfusableNamesShareASkeleton) {
  EXPECT_TRUE(same_skeleton("Office", "\u041Effice"));  // a Cyrillic O
  EXPECT_TRUE(same_skeleton("OFFICE", "0FFICE"));
  EXPECT_TRUE(same_skeleton("Studio", " Studio\u200D "));
  EXPECT_FALSE(same_skeleton("Studio", "Stereo"));
  EXPECT_FALSE(same_skeleton("\u200B\u200B", ""));  // an empty skeleton never matches
}

TEST(Languages, NamesAndMissingLayouts) {
  struct Case {
    const char* locale;
    const char* name;
  } cases[] = {{"en-GB", "English"}, {"EN", "English"}, {"nn-NO", "Norwegian"}, {"eng", "eng"}, {"xx-YY", "xx-YY"}};
  for (const auto& c : cases) EXPECT_EQ(language_name(c.locale), c.name);
  EXPECT_EQ(language_missing("sv-SE", {"SV-FI", "en-US"}), std::nullopt);
  EXPECT_EQ(language_missing("sv-SE", {"en-US"}), "sv-SE");
  EXPECT_EQ(language_missing("sv-SE", {}), std::nullopt);
  EXPECT_EQ(name_with_number("Desk", 3), "Desk/3");
}

}  // namespace
}  // namespace sk::device
