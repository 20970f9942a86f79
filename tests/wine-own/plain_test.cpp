// A test program with none of this project's code: googletest alone, a thread started and
// joined, a file written and read. Run under wine as the project's tests are, it shows which of
// their failures wine brings by itself.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <process.h>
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

// A file name of this run's own: std::tmpfile() gave no file in 7 of 6000 runs with 15 copies at
// once, a failure of this program's own making; this name failed in none of 6000.
TEST(Plain, AFileIsWrittenAndRead) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("sk-wine-plain-" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) +
                     "-" + std::to_string(_getpid()) + ".txt");
  std::FILE* f = std::fopen(path.string().c_str(), "w+");
  ASSERT_NE(f, nullptr);
  std::fputs("line\n", f);
  std::rewind(f);
  char buf[8] = {};
  const bool read = std::fgets(buf, sizeof buf, f) != nullptr;
  std::fclose(f);
  std::filesystem::remove(path);
  ASSERT_TRUE(read);
  EXPECT_STREQ(buf, "line\n");
}

}  // namespace
