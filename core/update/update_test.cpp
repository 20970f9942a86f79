/*
 * Pins the JSON forms of the updater's state and the order of version texts. Each state case is
 * parsed and, when that succeeds, written back, so a single expected string covers either the
 * written form or the exact error. The version cases ask is_newer_version whether the second text
 * comes after the first.
 */
#include "core/update/update.h"

#include <gtest/gtest.h>

namespace sk::update {
namespace {

std::string rewrite(std::string_view text) {
  auto v = json::parse<State>(text);
  return v.ok() ? json::to_string(*v) : "error: " + v.error().message();
}

TEST(UpdateState, Forms) {
  struct Case {
    std::string text, want;
  };
  const std::string_view avail = R"({"version":"0.2.0","notes":"n","artifact":{"url":"u","sha256":"s","size":3}})";
  // The written form names blocked and by_hand as null even when the input left them out.
  const std::string found = R"({"Found":{"available":)" + std::string(avail) + R"(,"blocked":null,"by_hand":null}})";
  const std::string ready_array = R"({"Ready":[["0.2.0","n",["u","s",3]],"C:\\setup.exe"]})";
  // An object may omit the optional fields, but an array must have a value for each, so the
  // two-element Found fails. A state holds one variant: a second key is an error at the comma,
  // column 16.
  const Case cases[] = {
      {R"({"Current":null})", "\"Current\""},
      {R"({"Current":0})", "error: invalid type: integer `0`, expected unit at line 1 column 12"},
      {"\"Found\"", "error: invalid type: unit variant, expected struct variant at line 1 column 7"},
      {"\"current\"", "error: unknown variant `current`, expected one of `Current`, `Found`, `Ready`, `Working`, `Failed` at line 1 column 9"},
      {R"({"Found":{"available":)" + std::string(avail) + "}}", found},
      {R"({"Found":[)" + std::string(avail) + ",null]}", "error: invalid length 2, expected struct variant State::Found with 3 elements at line 1 column 92"},
      {ready_array, R"({"Ready":{"available":)" + std::string(avail) + R"(,"file":"C:\\setup.exe"}})"},
      {R"({"Ready":{}})", "error: missing field `available` at line 1 column 11"},
      {R"({"Working":null})", "error: invalid type: null, expected a string at line 1 column 15"},
      {R"({"Current":null,"Failed":"x"})", "error: expected value at line 1 column 16"},
      {"null", "error: invalid type: null, expected string or map at line 1 column 4"},
      {"5", "error: invalid type: integer `5`, expected string or map at line 1 column 1"},
      {R"({"Found":{"available":{"version":"1","notes":"n","artifact":["u","s"]}}})", "error: invalid length 2, expected struct Artifact with 3 elements at line 1 column 69"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite(c.text), c.want) << c.text;
}

TEST(UpdateVersions, NewerVersionOrdersBuildToo) {
  // False covers equal, older and unreadable candidates, such as v0.1.14 or a text with a space in
  // front. 0.1.14-beta.1 is newer than 0.1.13 by its patch number but comes before 0.1.14. When
  // the releases are equal the build part decides: +01 against +2 compares 1 with 2.
  struct Case {
    const char* current;
    const char* candidate;
    bool newer;
  } cases[] = {
      {"0.1.13", "0.1.14", true},         {"0.1.13", "0.1.14-beta.1", true},
      {"0.1.13", "0.1.13", false},        {"0.1.13", "0.1.12", false},
      {"0.1.14-beta.1", "0.1.14", true},  {"0.1.13", "v0.1.14", false},
      {"0.1.13", "0.1", false},           {"0.1.13", " 0.1.14", false},
      {"0.1.13", "0.1.13+1", true},       {"0.1.13+0", "0.1.13+00", true},
      {"0.1.13+00", "0.1.13+1", true},    {"0.1.13+01", "0.1.13+2", true},
      {"0.1.13+9", "0.1.13+a", true},     {"0.1.13+a", "0.1.13+a.b", true},
      {"0.1.13+b", "0.1.13+a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.current, c.candidate), c.newer) << c.current << " -> " << c.candidate;
}

}  // namespace
}  // namespace sk::update
