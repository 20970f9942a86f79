#include "core/proxy/host_port.h"

#include <gtest/gtest.h>

namespace sk::proxy {
namespace {

TEST(TargetProblem, Cases) {
  struct Case {
    std::string host;
    std::uint16_t port;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {"printer.lan", 631, std::nullopt},
      {"192.168.1.10", 22, std::nullopt},
      {"", 0, "No host was given."},
      {"my host", 80, "my host is not a name or an address."},
      {"a\tb", 80, "ab is not a name or an address."},
      {"nbsp\u00A0here", 80, "nbsp\u00A0here is not a name or an address."},
      {"line\u2028sep", 80, "line\u2028sep is not a name or an address."},
      {std::string(60, 'h') + " x", 80, std::string(40, 'h') + " is not a name or an address."},
      {std::string(253, 'a'), 80, std::nullopt},
      {std::string(254, 'a'), 80, std::string(40, 'a') + " is not a name or an address."},
      {"nas.local", 0, "nas.local has no port 0 to connect to."},
      {"bad host", 0, "bad host is not a name or an address."},  // the host is checked first
  };
  for (const auto& c : cases) EXPECT_EQ(target_problem(c.host, c.port), c.problem) << c.host;
}

TEST(IsLocalhostName, OneTrailingDotAndAnyCase) {
  EXPECT_TRUE(is_localhost_name("localhost"));
  EXPECT_TRUE(is_localhost_name("LOCALHOST."));
  EXPECT_FALSE(is_localhost_name("localhost.."));
  EXPECT_FALSE(is_localhost_name("localhost:80"));
  EXPECT_FALSE(is_localhost_name(""));
  EXPECT_FALSE(is_localhost_name("localhost.example"));
}

}  // namespace
}  // namespace sk::proxy
