// The log file on Windows: copies that share it append, and the hand-over
// renames it while other copies still hold it open.

#include <stdlib.h>

#include <gtest/gtest.h>

#include "app/logging/logging.h"
#include "core/base/log.h"
#include "core/config/folders/folders.h"
#include "core/config/files/test_dir.h"

namespace sk::logging {
namespace {

using sk::testing::read_text;
using sk::testing::write_text;

struct LogSetupWin32 : ::testing::Test {
  sk::testing::TempDir dir;
  void SetUp() override {
    _wputenv_s(L"SKERRIVALE_CONFIG_DIR", dir.path().c_str());
    _wputenv_s(L"SKERRIVALE_LOG", L"");
  }
  void TearDown() override {
    reset_for_tests();
    _wputenv_s(L"SKERRIVALE_CONFIG_DIR", L"");
  }
  std::filesystem::path cache() { return *config::cache_dir(); }
  std::shared_ptr<LogFile> open() {
    auto opened = open_log_file(cache());
    EXPECT_TRUE(opened.ok()) << opened.error().to_string();
    auto f = std::make_shared<LogFile>();
    if (!opened.ok()) return f;
    f->path = opened->first;
    f->fd = std::move(opened->second);
    return f;
  }
};

TEST_F(LogSetupWin32, CopiesAppendAndTheHandOverRenamesWhileTheyHoldIt) {
  auto run = open();
  auto other = open();  // a later copy that found this one running
  log_file_write(run.get(), "one\n");
  log_file_write(other.get(), "two\n");
  log_file_write(run.get(), "three\n");
  EXPECT_EQ(read_text(cache() / kLogName), "one\ntwo\nthree\n");

  write_text(cache() / kPreviousLogName, "older run\n");
  init_logger("info", run);
  rotate_log();
  log::info("skerrivale", "fresh");
  EXPECT_EQ(read_text(cache() / kPreviousLogName), "one\ntwo\nthree\n");
  const std::string fresh = read_text(cache() / kLogName);
  EXPECT_NE(fresh.find("INFO  skerrivale] fresh"), std::string::npos);
  EXPECT_EQ(fresh.find("three"), std::string::npos);
  EXPECT_EQ(run->written, fresh.size());

  // The other copy's handle went with the renamed file.
  log_file_write(other.get(), "late\n");
  EXPECT_EQ(read_text(cache() / kPreviousLogName), "one\ntwo\nthree\nlate\n");
  EXPECT_EQ(read_text(cache() / kLogName), fresh);
}

TEST_F(LogSetupWin32, AFolderInTheWayLeavesNoFile) {
  write_text(dir.path() / "cache", "not a folder");
  EXPECT_FALSE(open_log_file(cache()).ok());
  EXPECT_FALSE(open_log_file(dir.path() / "cache" / "deeper").ok());
}

}  // namespace
}  // namespace sk::logging
