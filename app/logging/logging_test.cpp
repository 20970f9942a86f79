#include "app/logging/logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/base/panic.h"
#include "core/config/folders/folders.h"
#include "core/config/files/test_dir.h"

namespace sk::logging {
namespace {

std::string read(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct LogSetup : ::testing::Test {
  sk::testing::TempDir dir;
  void SetUp() override {
    ::setenv("SKERRIVALE_CONFIG_DIR", dir.path().c_str(), 1);
    ::unsetenv("SKERRIVALE_LOG");
  }
  void TearDown() override { reset_for_tests(); }
  std::filesystem::path cache() { return *config::cache_dir(); }
  std::shared_ptr<LogFile> open() {
    auto opened = open_log_file(cache());
    EXPECT_TRUE(opened.ok());
    auto f = std::make_shared<LogFile>();
    f->path = opened->first;
    f->fd = std::move(opened->second);
    return f;
  }
};

TEST_F(LogSetup, FiltersAndTheirOrder) {
  EXPECT_EQ(builtin_filter(),
            "info,skerrivale::gui::frame=warn,skerrivale::gui::opengl=warn,skerrivale::gui::sdl=warn,"
            "skerrivale_core::quic=warn,skerrivale_core::quic::transport=warn,skerrivale_core::netwatch=warn,"
            "skerrivale_core::portmap=warn,skerrivale_core::dns=warn,skerrivale_core::trace=warn");
  init_logger(detailed_filter(), nullptr);
  EXPECT_TRUE(log::enabled(log::Level::Debug, "skerrivale_core::engine"));
  EXPECT_FALSE(log::enabled(log::Level::Info, "skerrivale_core::quic::transport"));
  EXPECT_THROW(init_logger(builtin_filter(), nullptr), std::logic_error);
}

TEST(LogStyle, ColourOnlyWhenTheStyleAsksForIt) {
  struct Case {
    const char* style;
    bool terminal;
    bool colour;
  };
  const Case cases[] = {
      {nullptr, true, false}, {"never", true, false}, {"always", false, true},
      {"auto", true, true},   {"auto", false, false}, {"Always", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(colour_wanted(c.style, c.terminal), c.colour) << (c.style ? c.style : "unset") << " " << c.terminal;
}

TEST_F(LogSetup, TheVariableAloneDecides) {
  ::setenv("SKERRIVALE_LOG", "warn", 1);
  auto f = open();
  init_logger(detailed_filter(), f);
  log::info("skerrivale", "not this");
  log::warn("skerrivale", "this");
  std::string text = read(cache() / kLogName);
  EXPECT_EQ(text.find("not this"), std::string::npos);
  EXPECT_NE(text.find("WARN  skerrivale] this"), std::string::npos);
}

TEST_F(LogSetup, TheFileStopsAtItsLimitAndRotationStartsAfresh) {
  auto f = open();
  std::string line(1000, 'x');
  line.back() = '\n';
  // Standard error gets every line too; not in this test's output.
  int saved = ::dup(2);
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 2);
  for (int i = 0; i < 20972; ++i) log_file_write(f.get(), line);
  ::dup2(saved, 2);
  ::close(null);
  ::close(saved);
  auto size = std::filesystem::file_size(cache() / kLogName);
  EXPECT_EQ(size, 20972000u + kLimitLine.size());
  log_file_write(f.get(), line);
  EXPECT_EQ(std::filesystem::file_size(cache() / kLogName), size);

  init_logger("info", f);
  rotate_log();
  log::info("skerrivale", "fresh");
  EXPECT_EQ(std::filesystem::file_size(cache() / kPreviousLogName), size);
  EXPECT_NE(read(cache() / kLogName).find("fresh"), std::string::npos);
  EXPECT_EQ(f->written, read(cache() / kLogName).size());
}

TEST_F(LogSetup, APanicIsLoggedBeforeTheDefaultText) {
  auto f = open();
  init_logger("info", f);
  panic::report("it broke");
  EXPECT_NE(read(cache() / kLogName).find("ERROR skerrivale::logging] thread 'main' panicked: it broke"),
            std::string::npos);
  // Something thrown that carries no text: the line says so in the crash record's words.
  EXPECT_FALSE(panic::guard([] { throw 7; }));
  EXPECT_NE(read(cache() / kLogName)
                .find("ERROR skerrivale::logging] thread 'main' panicked: a panic with no message"),
            std::string::npos);
}

}  // namespace
}  // namespace sk::logging
