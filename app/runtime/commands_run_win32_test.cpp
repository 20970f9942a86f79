// The person's enter and exit commands through cmd.exe.

#include <gtest/gtest.h>

#include <fstream>

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "core/base/log.h"
#include "core/config/files/files.h"
#include "core/config/files/test_dir.h"

namespace sk::runtime {
namespace {

using testing::eventually;

TEST(UserCommands, CmdGetsTheCleanedValuesAndItsExitCodeIsLogged) {
  sk::testing::TempDir dir;
  const std::string out = fsutil::path_text(dir.path() / "env.txt");
  log::Capture logs("info");
  start_user_command({">\"" + out + "\" echo %SKERRIVALE_EVENT%-%SKERRIVALE_ROLE%-%SKERRIVALE_PEER_ID%", "enter",
                      "driving", "p", "id&1"});
  start_user_command({"exit 3", "exit", "driven", "p", "id"});
  ASSERT_TRUE(eventually([&] { return user_commands_running() == 0; }));
  std::ifstream in(dir.path() / "env.txt");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "enter-driving-id1");
  EXPECT_TRUE(eventually([&] { return logs.contains("exit command ended with exit code: 3"); }));
  EXPECT_TRUE(logs.contains("enter command started for p (driving)"));
}

}  // namespace
}  // namespace sk::runtime
