#include "core/base/log.h"

#include <gtest/gtest.h>

namespace sk::log {
namespace {

TEST(Log, LineFormat) {
  // 2025-01-02T03:04:05.678Z
  EXPECT_EQ(format_line(1735787045678ULL, Level::Info, "skerrivale_core::config", "hello"),
            "[2025-01-02T03:04:05.678Z INFO  skerrivale_core::config] hello\n");
  EXPECT_EQ(format_line(0, Level::Error, "t", "m"), "[1970-01-01T00:00:00.000Z ERROR t] m\n");
}

TEST(Log, SecondsLayoutIndentsLaterLines) {
  EXPECT_EQ(format_seconds_line(1735787045678ULL, Level::Warn, "skerrivale_service::hub", "one\ntwo"),
            "[2025-01-02T03:04:05Z WARN  skerrivale_service::hub] one\n    two\n");
  EXPECT_EQ(format_seconds_line(999, Level::Error, "t", ""), "[1970-01-01T00:00:00Z ERROR t] \n");
}

TEST(Log, FilterDirectives) {
  struct Case {
    const char* filter;
    Level level;
    const char* target;
    bool on;
  } cases[] = {
      {"info", Level::Info, "skerrivale_core::config", true},
      {"info", Level::Debug, "skerrivale_core::config", false},
      {"info,skerrivale_core=debug", Level::Debug, "skerrivale_core::net", true},
      {"info,skerrivale_core=debug", Level::Debug, "skerrivale::runtime", false},
      {"debug,quinn=warn", Level::Info, "quinn_proto::conn", false},
      {"debug,quinn=warn", Level::Warn, "quinn", true},
      {"skerrivale=debug", Level::Error, "other", false},  // named only: others are off
      {"", Level::Error, "any", true},                      // empty: errors only
      {"", Level::Warn, "any", false},
      {"warn,a=debug,a::b=error", Level::Info, "a::b::c", false},  // longest prefix wins
      {"warn,a=debug,a::b=error", Level::Info, "a::c", true},
      {"  info , bogus=loud ,", Level::Info, "x", true},  // a malformed directive is skipped
  };
  Capture capture("error");  // restores the filter afterwards
  for (const auto& c : cases) {
    set_filter(c.filter);
    EXPECT_EQ(enabled(c.level, c.target), c.on) << c.filter << " " << c.target;
  }
}

TEST(Log, CaptureSeesOnlyWhatPasses) {
  Capture capture("info");
  info("skerrivale_core::config", "loaded {} computers", 3);
  debug("skerrivale_core::config", "not shown");
  EXPECT_TRUE(capture.contains("INFO  skerrivale_core::config] loaded 3 computers\n"));
  EXPECT_FALSE(capture.contains("not shown"));
}

}  // namespace
}  // namespace sk::log
