#include "core/protocol/text.h"

#include <gtest/gtest.h>

#include "core/protocol/records.h"

namespace sk::protocol {
namespace {

TEST(TruncateText, CutsCleansAndTrims) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {std::string(250, 'x'), std::string(200, 'x')},
      {std::string(199, ' ') + "ab", "a"},  // the 200 are counted before trimming
      {"a\tb", "a b"},
      {"a\xc2\x85" "b", "a b"},  // U+0085
      {"  x  ", "x"},
      {" \t\r\n\x7f ", ""},
      {"\xe3\x80\x80wide\xe3\x80\x80", "wide"},  // U+3000 is white space
      {std::string(199, 'x') + "\xc3\xa9\xc3\xa9", std::string(199, 'x') + "\xc3\xa9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_text(c.in), c.out) << c.in;
}

TEST(NewWindowEntry, CleansAppAndTitle) {
  auto entry = new_window_entry(42, std::string(250, 'a'), " \tnotes\n");
  EXPECT_EQ(entry.id, 42u);
  EXPECT_EQ(entry.app, std::string(200, 'a'));
  EXPECT_EQ(entry.title, "notes");
  EXPECT_FALSE(entry.minimized);
  EXPECT_FALSE(entry.front);
  EXPECT_FALSE(entry.icon);
}

}  // namespace
}  // namespace sk::protocol
