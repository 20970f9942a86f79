#include "service/src/logging/logging.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/base/log.h"
#include "core/base/log_file.h"
#include "platform/folders/folders.h"

namespace sk::logging {
namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ModeLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the log folders are made root's, which needs root";
    char tmpl[] = "/tmp/sk-service-logs.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The program-data base must exist and be root's alone; the product's folder is made below it.
    std::filesystem::create_directory(dir_ / "base");
    ::setenv("SKERRIVALE_PROGRAM_DATA", (dir_ / "base").c_str(), 1);
  }
  void TearDown() override {
    log::set_writer(nullptr);
    log::set_layout(log::Layout::Milliseconds);
    ::unsetenv("SKERRIVALE_PROGRAM_DATA");
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::filesystem::path data() const { return dir_ / "base" / platform::kProductFolderName; }
  std::filesystem::path dir_;
};

TEST_F(ModeLogs, EachRunRotatesAndStopsAtTheLimit) {
  init_logging("desk");
  log::info("skerrivale_service::desk", "first run");
  init_logging("desk");
  const auto logs = data() / "logs";
  EXPECT_NE(read_all(logs / "desk.old.log").find("first run"), std::string::npos);
  const std::string fresh = read_all(logs / "desk.log");
  EXPECT_NE(fresh.find("INFO  skerrivale_service::logging] skerrivale-service 0.1.13 (desk)\n"), std::string::npos);
  EXPECT_EQ(fresh.find("first run"), std::string::npos);

  // A client that floods the log cannot fill the disk.
  const std::string big(4096, 'x');
  for (int i = 0; i < 6000; ++i) log::warn("skerrivale_service::hub", "{}", big);
  const std::string full = read_all(logs / "desk.log");
  EXPECT_LE(full.size(), kLogLimit);
  EXPECT_TRUE(full.ends_with(kLimitLine));
  EXPECT_EQ(std::filesystem::status(logs).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0755));
}

TEST_F(ModeLogs, ALinkInPlaceOfTheFolderIsRefused) {
  std::filesystem::create_directories(data());
  std::filesystem::create_directories(dir_ / "elsewhere");
  std::filesystem::create_directory_symlink(dir_ / "elsewhere", data() / "logs");
  ::testing::internal::CaptureStderr();
  init_logging("service");
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(said.starts_with("skerrivale-service: no log file: ")) << said;
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "elsewhere"));
}

}  // namespace
}  // namespace sk::logging
