#include "app/ipc/hello.h"

#include <gtest/gtest.h>

namespace sk::ipc {
namespace {

TEST(Hello, ThisBuildsTextIsFixed) {
  EXPECT_EQ(own_hello_text(), R"({"ipc":3,"app_version":"0.1.13"})");
  EXPECT_EQ(own_hello_text().size(), 32u);
}

TEST(Hello, CheckTellsTheBuildApart) {
  using K = HelloMismatch::Kind;
  struct Case {
    const char* text;
    std::optional<HelloMismatch> want;
  };
  const Case cases[] = {
      {R"({"ipc":3,"app_version":"0.1.13"})", std::nullopt},
      {R"( {"app_version":"0.1.13","ipc":3,"x":[1,{}]} )", std::nullopt},
      {R"([3,"0.1.13"])", std::nullopt},
      {R"({"app_version":"0.1.13","ipc":2,"x":1})", HelloMismatch{K::Build, ""}},
      {R"([3,"0.1.12"])", HelloMismatch{K::Version, "0.1.12"}},
      {R"({"ipc":4,"app_version":"0.2.0"})", HelloMismatch{K::Version, "0.2.0"}},
      {R"(["0.1.13",3])", HelloMismatch{K::Older, ""}},
      {R"({"ipc":3})", HelloMismatch{K::Older, ""}},
      {R"({"ipc":4294967296,"app_version":"0.1.13"})", HelloMismatch{K::Older, ""}},
      {R"({"ipc":3,"ipc":3,"app_version":"0.1.13"})", HelloMismatch{K::Older, ""}},
      {R"({"ipc":3,"app_version":"0.1.13"} x)", HelloMismatch{K::Older, ""}},
      {"", HelloMismatch{K::Older, ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(check_hello(c.text), c.want) << c.text;
}

TEST(Hello, MismatchDebugText) {
  EXPECT_EQ(debug_text({HelloMismatch::Kind::Older, ""}), "Older");
  EXPECT_EQ(debug_text({HelloMismatch::Kind::Build, ""}), "Build");
  EXPECT_EQ(debug_text({HelloMismatch::Kind::Version, "0.1.12"}), R"(Version { theirs: "0.1.12" })");
  // Quotes, backslashes and control characters take a debug text's escapes.
  EXPECT_EQ(debug_text({HelloMismatch::Kind::Version, "a\"b\\\x01"}), R"(Version { theirs: "a\"b\\\u{1}" })");
  // The pretty form: a field a line.
  EXPECT_EQ(debug_text({HelloMismatch::Kind::Version, "0.1.12"}, true), "Version {\n    theirs: \"0.1.12\",\n}");
  EXPECT_EQ(debug_text({HelloMismatch::Kind::Build, ""}, true), "Build");
}

}  // namespace
}  // namespace sk::ipc
