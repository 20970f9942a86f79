#include "core/device/names.h"

#include <gtest/gtest.h>

namespace sk::device {
namespace {

struct NameCase {
  const char* input;
  const char* cleaned;
};

TEST(CleanName, Cases) {
  const NameCase cases[] = {
      {"  Studio\tMac\u200B ", "Studio Mac"},
      {"Mum\u200Dlaptop", "Mum\u200Dlaptop"},          // zero-width joiner stays
      {"evil\u202Etxt", "eviltxt"},                    // right-to-left override dropped
      {"two\x07words", "two words"},                   // control becomes a space
      {"a\xC2\x85" "b", "a b"},                        // U+0085 is a control and white space
      {"\uFEFFname\u00AD", "name"},
      {"x\U000E0041y", "xy"},                          // tag characters
      {"\u200B\u200B", ""},
      {"a\u3000\u3000b", "a b"},                       // ideographic space collapses
      {"", ""},
      {"Office PC-2 (old)", "Office PC-2 (old)"},      // already clean: kept as it is
      {"a  b", "a b"},
      {"a ", "a"},
      {"x\x7f", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_name(c.input), c.cleaned) << c.input;
}

TEST(CleanName, CutsAfterSixtyFourCharacters) {
  EXPECT_EQ(clean_name(std::string(70, 'x')), std::string(64, 'x'));
  EXPECT_EQ(clean_name(std::string(64, 'x')), std::string(64, 'x'));
  EXPECT_EQ(clean_name(std::string(65, 'x')), std::string(64, 'x'));
  // The 64th character is a space: the cut drops it, leaving 63.
  EXPECT_EQ(clean_name(std::string(63, 'a') + " bcd"), std::string(63, 'a'));
  // Characters, not bytes: 70 two-byte letters keep 64 letters.
  std::string umlauts;
  for (int i = 0; i < 70; ++i) umlauts += "\xC3\xA4";
  EXPECT_EQ(clean_name(umlauts).size(), 128u);
}

TEST(DefaultComputerName, HostNameRules) {
  struct HostCase {
    std::optional<std::string_view> host;
    const char* name;
  };
  const HostCase cases[] = {
      {"studio.local", "studio"},
      {"studio.local.local", "studio"},
      {".local", "My computer"},
      {"Studio.LOCAL", "Studio.LOCAL"},
      {"", "My computer"},
      {std::nullopt, "My computer"},
      {"bad\xFFname", "My computer"},
  };
  for (const auto& c : cases) EXPECT_EQ(computer_name_from_host(c.host), c.name);
  EXPECT_FALSE(default_computer_name().empty());
}

}  // namespace
}  // namespace sk::device
