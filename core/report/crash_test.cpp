#include "core/report/crash.h"

#include <gtest/gtest.h>

#include "core/config/test_dir.h"
#include "core/json/codec.h"

namespace sk::report {
namespace {

TEST(CrashRecords, ReadBackInFileOrderPassingOverWhatIsNotARecord) {
  sk::testing::TempDir cache;
  EXPECT_TRUE(read_crashes(cache.path()).empty());  // no crashes folder at all
  std::filesystem::create_directories(cache / "crashes");
  Crash first{1000, "0.1.13", "Linux", "skerrivale-runtime", std::nullopt, "boom", "at main"};
  Crash second{2000, "0.1.13", "Linux", "skerrivale-hooks", "hooks.cpp:12", "bad \"key\"\n", ""};
  sk::testing::write_text(cache / "crashes/2000-7.json", json::to_pretty_string(second));
  sk::testing::write_text(cache / "crashes/1000-7.json", json::to_pretty_string(first));
  sk::testing::write_text(cache / "crashes/3000-7.json.part", json::to_pretty_string(first));  // still being written
  sk::testing::write_text(cache / "crashes/4000-7.json", "{\"at_ms\":");                      // cut short
  sk::testing::write_text(cache / "crashes/notes.txt", "not a record");
  const auto got = read_crashes(cache.path());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].crash, first);
  EXPECT_EQ(got[0].file, cache / "crashes/1000-7.json");
  EXPECT_EQ(got[1].crash, second);
}

}  // namespace
}  // namespace sk::report
