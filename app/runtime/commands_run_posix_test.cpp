// The person's enter and exit commands through /bin/sh.

#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>

#include <fstream>
#include <sstream>

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "core/base/log.h"
#include "core/config/files/test_dir.h"
#include "core/sys/signals_testing.h"

namespace sk::runtime {
namespace {

using testing::eventually;
using testing::Rig;

struct CommandFolder {
  sk::testing::TempDir dir;
  std::string file(const char* name) const { return (dir.path() / name).string(); }
  std::string read(const char* name) const {
    std::ifstream in(file(name));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST(UserCommands, CleanedValuesExitCodesAndSignals) {
  CommandFolder f;
  log::Capture logs("info");
  start_user_command({"printf %s \"$SKERRIVALE_PEER|$SKERRIVALE_EVENT|$SKERRIVALE_ROLE\" > " + f.file("env") +
                          "; read x; echo \"[$x]\" > " + f.file("stdin"),
                      "enter", "driving", "a & \"b\" (100%)\tc'd", "id&1"});
  start_user_command({"exit 1", "enter", "driving", "p", "id"});
  start_user_command({"kill -9 $$", "exit", "driven", "p", "id"});
  ASSERT_TRUE(eventually([&] { return user_commands_running() == 0 && !f.read("stdin").empty(); }));
  EXPECT_EQ(f.read("env"), "a  b 100c'd|enter|driving");
  EXPECT_EQ(f.read("stdin"), "[]\n");
  EXPECT_TRUE(eventually([&] { return logs.contains("enter command ended with exit code: 1"); }));
  EXPECT_TRUE(eventually([&] { return logs.contains("exit command ended with exit code: 137"); }));
  EXPECT_TRUE(logs.contains("enter command started for a & \"b\" (100%)\tc'd (driving)"));
}

TEST(UserCommands, AtMostEightRunAtOnce) {
  CommandFolder f;
  log::Capture logs("warn");
  for (int i = 0; i < kMaxCommandsRunning; ++i)
    start_user_command({"echo $$ >> " + f.file("pids") + "; exec sleep 30", "enter", "driving", "p", "id"});
  start_user_command({"true", "exit", "driving", "p", "id"});
  EXPECT_TRUE(logs.contains("exit command could not be started: 8 commands are still running"));
  auto pids = [&] {
    std::vector<pid_t> out;
    std::istringstream in(f.read("pids"));
    for (pid_t p; in >> p;) out.push_back(p);
    return out;
  };
  ASSERT_TRUE(eventually([&] { return pids().size() == static_cast<std::size_t>(kMaxCommandsRunning); }));
  for (pid_t p : pids()) ::kill(p, SIGKILL);
  EXPECT_TRUE(eventually([&] { return user_commands_running() == 0; }));
}

// The program blocks its stop signals and ignores SIGPIPE in every thread; the person's
// command starts as any program would.
TEST(UserCommands, ACommandCanBeStoppedAndSeesABrokenPipe) {
  CommandFolder f;
  log::Capture logs("info");
  // Held for the whole test: what is ignored is so for the whole process, at every spawn.
  sys::testing::HeldStopSignals held;
  start_user_command({"grep -E '^Sig(Blk|Ign):' /proc/self/status > " + f.file("signals"), "enter", "driving", "p",
                      "id"});
  start_user_command({"echo $$ > " + f.file("pid") + ".part && mv " + f.file("pid") + ".part " + f.file("pid") +
                          " && exec sleep 300",
                      "enter", "driving", "p", "id"});
  ASSERT_TRUE(eventually([&] { return !f.read("pid").empty(); }));
  const pid_t sleeping = std::stoi(f.read("pid"));
  ASSERT_EQ(::kill(sleeping, SIGTERM), 0);
  const bool ended = eventually([&] { return user_commands_running() == 0; }, std::chrono::seconds(30));
  if (!ended) ::kill(sleeping, SIGKILL);
  EXPECT_TRUE(ended) << "sleep 300 outlived SIGTERM";
  EXPECT_TRUE(logs.contains("enter command ended with exit code: 143"));
  const sys::testing::SignalLines lines = sys::testing::signal_lines(f.read("signals"));
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) EXPECT_FALSE(lines.blocks(sig)) << strsignal(sig);
  EXPECT_FALSE(lines.ignores(SIGPIPE));
}

// A command of white space alone, of any script, runs nothing; a computer the engine has no
// name for is named by its whole id.
TEST(UserCommands, BlankCommandsRunNothingAndAnUnknownComputerIsItsId) {
  CommandFolder f;
  Config c;
  c.enter_command = "\xe3\x80\x80\t\xc2\xa0";
  c.exit_command = "\xe3\x80\x80 echo \"$SKERRIVALE_PEER\" > " + f.file("peer") + " \xe2\x80\x83";
  Rig r(nullptr, c);
  log::Capture logs("info");
  const std::string stranger(64, 'e');
  LayoutSnapshot home, away;
  away.driven = stranger;
  run_pointer_commands(*r.rt, home, away);
  EXPECT_TRUE(eventually([&] { return f.read("peer") == stranger + "\n"; })) << f.read("peer");
  run_pointer_commands(*r.rt, away, home);
  EXPECT_TRUE(eventually([&] { return user_commands_running() == 0; }));
  EXPECT_FALSE(logs.contains("enter command")) << "a blank command is never started";
}

TEST(UserCommands, TheCrossingRunsThePersonsCommand) {
  CommandFolder f;
  Config c;
  c.exit_command = "echo \"$SKERRIVALE_EVENT $SKERRIVALE_ROLE $SKERRIVALE_PEER\" > " + f.file("cross");
  Rig r(nullptr, c);
  on_network_event(*r.rt, testing::connected(testing::peer("b", "B & co"), 1));
  go_to_peer(*r.rt, "b");
  EXPECT_TRUE(eventually([&] { return f.read("cross") == "exit driving B  co\n"; }));
}

}  // namespace
}  // namespace sk::runtime
