#include "app/main/args.h"

#include <gtest/gtest.h>

#include "platform/pipe/transport.h"

namespace sk::main {
namespace {

TEST(Args, TheValueAfterAnOption) {
  struct Case {
    Args args;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{"--serve"}, std::nullopt},
      {{"--serve", "--headless"}, std::nullopt},
      {{"--serve", "first", "--serve", "second"}, "first"},
      {{"--serve", "-"}, "-"},
      {{"--serve", ""}, ""},
      {{"--headless", "--serve", "sk-a"}, "sk-a"},
      {{"--serve=x"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(serve_pipe_arg(c.args), c.want);
  EXPECT_EQ(serve_pipe_or_default({"--serve", "--headless"}), ipc::transport::core_pipe_name());
  EXPECT_FALSE(args_contain({"--report=x"}, "--report"));
}

}  // namespace
}  // namespace sk::main
