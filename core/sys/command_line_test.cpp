/*
 * Runs quote_argument over a table of plain, empty, spaced and backslashed arguments, then joins
 * two through command_parameters.
 */
#include "core/sys/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sk::windows {
namespace {

TEST(QuoteArgument, AsWindowsProgramsSplitThem) {
  // In a\"b the one backslash before the quote gives 1 * 2 + 1 = 3 backslashes.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"--install", "--install"},
      {"", "\"\""},
      {R"(C:\Program Files\x\)", R"("C:\Program Files\x\\")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\b c)", R"("a\\b c")"},
      {"tab\there", "\"tab\there\""},
      {R"(plain\path)", R"(plain\path)"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_argument(c.in), c.out) << c.in;
  const std::vector<std::string> args = {"--replacing", "a b"};
  EXPECT_EQ(command_parameters(args), "--replacing \"a b\"");
}

}  // namespace
}  // namespace sk::windows
