// A test program with none of this project's code: googletest alone, a thread started and
// joined, a file written and read. Run under wine as the project's tests are, it shows which of
// their failures wine brings by itself.

#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(Plain, Passes) { EXPECT_EQ(std::string("a") + "b", "ab"); }

TEST(Plain, AThreadRunsAndIsJoined) {
  int seen = 0;
  std::thread([&] { seen = 42; }).join();
  EXPECT_EQ(seen, 42);
}

TEST(Plain, AFileIsWrittenAndRead) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs("line\n", f);
  std::rewind(f);
  char buf[8] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
  std::fclose(f);
  EXPECT_STREQ(buf, "line\n");
}

}  // namespace
