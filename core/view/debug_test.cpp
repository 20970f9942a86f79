// Debug forms that log lines print.

#include <gtest/gtest.h>

#include "core/net/sessions/mismatch.h"

namespace sk::net {
namespace {

TEST(DebugTexts, MismatchSkewedAndCableFirst) {
  EXPECT_EQ(debug_skewed(Mismatch{5, std::nullopt}), "Skewed(Mismatch { protocol: Some(5), app_version: None })");
  EXPECT_EQ(debug_text(Mismatch{std::nullopt, "0.2.0 \"b\\"}),
            "Mismatch { protocol: None, app_version: Some(\"0.2.0 \\\"b\\\\\") }");
  EXPECT_EQ(debug_text(CableFirst{}), "CableFirst");
  EXPECT_NE(debug_text(Mismatch{4, "x"}, true).find('\n'), std::string::npos);
}

}  // namespace
}  // namespace sk::net
