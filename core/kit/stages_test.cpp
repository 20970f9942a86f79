#include "core/kit/stages.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace sk::kit::stages {
namespace {

// Run again as a child with the ring on: it marks and ends without cleaning up.
TEST(Stages, ChildMarksAndDiesAbruptly) {
  if (!std::getenv("SK_STAGES_CHILD")) GTEST_SKIP() << "only run as the child of the test below";
  ASSERT_TRUE(on());
  mark(Stage::HooksWoke);
  mark_at(Stage::KernelReceived, 42);
  mark(Stage::InjectFlushed);
  ::_exit(0);
}

TEST(Stages, MarksReachTheFileHoweverTheProgramEnds) {
  EXPECT_FALSE(on());  // nothing named it here
  char dir[] = "/tmp/sk-stages-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/marks";
  const std::int64_t before = now_ns();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("SKERRIVALE_STAGES", file.c_str(), 1);
    ::setenv("SK_STAGES_CHILD", "1", 1);
    ::execl("/proc/self/exe", "stages-child", "--gtest_filter=Stages.ChildMarksAndDiesAbruptly", nullptr);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto marks = read_file(file);
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[0].stage, static_cast<std::uint32_t>(Stage::HooksWoke));
  EXPECT_GE(marks[0].ns, before);
  EXPECT_EQ(marks[1].stage, static_cast<std::uint32_t>(Stage::KernelReceived));
  EXPECT_EQ(marks[1].ns, 42);
  EXPECT_EQ(marks[2].stage, static_cast<std::uint32_t>(Stage::InjectFlushed));
  EXPECT_GE(marks[2].ns, marks[0].ns);
  EXPECT_TRUE(read_file(std::string(dir) + "/none").empty());
  ::unlink(file.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace sk::kit::stages
