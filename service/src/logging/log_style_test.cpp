#include "service/src/logging/log_style.h"

#include <gtest/gtest.h>

namespace sk::logging {
namespace {

TEST(LogStyle, TheVariablePicksColoursAndOnlyTheLevelIsColoured) {
  struct Case {
    const char* style;
    bool console, want;
  } cases[] = {{"always", false, true}, {"never", true, false}, {nullptr, true, true},
               {nullptr, false, false}, {"auto", false, false}, {"ALWAYS", false, false}};
  for (const auto& c : cases) EXPECT_EQ(colours_wanted(c.style, c.console), c.want) << (c.style ? c.style : "unset");

  EXPECT_EQ(coloured_line("[2025-01-02T03:04:05Z WARN  skerrivale_service::hub] a client: gone\n"),
            "[2025-01-02T03:04:05Z \x1b[33mWARN \x1b[0m skerrivale_service::hub] a client: gone\n");
  EXPECT_EQ(coloured_line("[2025-01-02T03:04:05Z ERROR t] x\n"), "[2025-01-02T03:04:05Z \x1b[31mERROR\x1b[0m t] x\n");
  // A continuation line or anything else is left as it is.
  for (const char* plain : {"    more of the message\n", "", "[short", "[2025 NOTE  t] x\n"}) {
    EXPECT_EQ(coloured_line(plain), plain);
  }
}

}  // namespace
}  // namespace sk::logging
