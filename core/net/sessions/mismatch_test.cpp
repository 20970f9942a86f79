// Debug forms that log lines print.

#include "core/net/sessions/mismatch.h"

#include <gtest/gtest.h>

namespace sk::net {
namespace {

TEST(DebugTexts, MismatchSkewedAndCableFirst) {
  EXPECT_EQ(debug_skewed(Mismatch{.app_version = std::nullopt, .protocol = 5}),
            "Skewed(Mismatch { protocol: Some(5), app_version: None })");
  EXPECT_EQ(debug_text(Mismatch{.app_version = "0.2.0 \"b\\", .protocol = std::nullopt}),
            "Mismatch { protocol: None, app_version: Some(\"0.2.0 \\\"b\\\\\") }");
  EXPECT_EQ(debug_text(CableFirst{}), "CableFirst");
  EXPECT_NE(debug_text(Mismatch{.app_version = "x", .protocol = 4}, true).find('\n'), std::string::npos);
}

}  // namespace
}  // namespace sk::net
