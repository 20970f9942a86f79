#include "core/protocol/probe.h"

#include <gtest/gtest.h>

namespace sk::protocol {
namespace {

TEST(Probe, WritesThePartFirst) {
  EXPECT_EQ(encode_probe(Probe::Echo{}), R"({"part":"echo"})");
  EXPECT_EQ(encode_probe(Probe::Download{10000, 8388608}), R"({"part":"download","ms":10000,"max_bytes":8388608})");
  EXPECT_EQ(encode_probe(Probe::Upload{1, UINT64_MAX}), R"({"part":"upload","ms":1,"max_bytes":18446744073709551615})");
}

TEST(Probe, ReadsTheTagWhereverItStands) {
  const std::pair<std::string_view, Probe> cases[] = {
      {R"({"ms":5000,"max_bytes":8388608,"part":"upload"})", Probe::Upload{5000, 8388608}},
      {R"({"part":"echo","x":1})", Probe::Echo{}},
      {R"(["echo"])", Probe::Echo{}},
      {R"(["download",10000,8388608])", Probe::Download{10000, 8388608}},
      {R"({"part":"upload","ms":1,"max_bytes":18446744073709551615})", Probe::Upload{1, UINT64_MAX}},
      {R"({"part":"download","other":{"a":[1]},"max_bytes":2,"ms":1} )", Probe::Download{1, 2}},
  };
  for (const auto& [text, probe] : cases) {
    auto r = probe_from_content(text);
    ASSERT_TRUE(r) << text << ": " << r.error().message();
    EXPECT_EQ(*r, probe) << text;
  }
}

TEST(Probe, RefusesBadRequests) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("echo")", "invalid type: string \"echo\", expected internally tagged enum Probe"},
      {R"({})", "missing field `part`"},
      {R"([])", "missing field `part`"},
      {R"(["echo",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["download",1,2,3])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["download",1])", "invalid length 1, expected struct variant Probe::Download with 2 elements"},
      {R"({"part":"download","ms":10000})", "missing field `max_bytes`"},
      {R"({"part":"download"})", "missing field `ms`"},
      {R"({"part":"Download"})", "unknown variant `Download`, expected one of `echo`, `download`, `upload`"},
      {R"({"part":"echo","part":"echo"})", "duplicate field `part`"},
      {R"({"part":"upload","ms":1,"ms":2,"max_bytes":0})", "duplicate field `ms`"},
      {R"({"part":"upload","ms":-1,"max_bytes":0})", "invalid value: integer `-1`, expected u64"},
      {R"({"part":"upload","ms":1.5,"max_bytes":0})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"part":"upload","ms":null,"max_bytes":0})", "invalid type: null, expected u64"},
      {R"({"part":"echo"} x)", "trailing characters"},
  };
  for (const auto& [text, error] : cases) {
    auto r = probe_from_content(text);
    ASSERT_FALSE(r) << text;
    // Errors of the kept members carry the position where the object ended.
    std::string message = r.error().message();
    EXPECT_EQ(message.substr(0, message.find(" at line ")), error) << text;
  }
}

}  // namespace
}  // namespace sk::protocol
