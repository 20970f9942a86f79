#include "app/main/elevation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "platform/sim/sim_platform.h"

namespace sk::main {
namespace {

// The restart is tried only where it can give something: asked for, on a computer that can
// start programs with administrator rights, from a copy without them. A start that fails
// leaves this copy running.
TEST(ElevatedRestart, TriedOnlyWhereAskedAndTheComputerCanElevate) {
  const std::vector<std::string> args = {"--headless", "--replacing"};
  struct Case {
    const char* what;
    bool asked;
    bool can;
    Result<void> answer;
    bool tried;
    bool ends;
    const char* line;  // null: nothing logged
  } cases[] = {
      {"asked, can elevate", true, true, {}, true, true, "starting again as administrator"},
      {"asked, the prompt answered No", true, true, declined_error(), true, false,
       "could not start as administrator: the prompt for administrator rights was answered No"},
      {"not asked", false, true, {}, false, false, nullptr},
      {"asked, cannot elevate", true, false, {}, false, false, nullptr},
  };
  for (const Case& c : cases) {
    sim::SimPlatform p;
    p.set_can_elevate(c.can);
    p.answer_elevated(c.answer);
    log::Capture logged("info");
    EXPECT_EQ(restart_elevated(c.asked, p, args), c.ends) << c.what;
    const auto starts = p.elevated_starts();
    EXPECT_EQ(starts.size(), c.tried ? 1u : 0u) << c.what;
    if (c.tried && !starts.empty()) {
      EXPECT_EQ(starts[0], args) << c.what;
    }
    if (c.line) {
      EXPECT_TRUE(logged.contains(c.line)) << c.what << ": " << logged.text();
    } else {
      EXPECT_FALSE(logged.contains("administrator")) << c.what << ": " << logged.text();
    }
  }
}

}  // namespace
}  // namespace sk::main
