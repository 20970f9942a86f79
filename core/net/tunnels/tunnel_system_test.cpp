// The lending side's system calls, with nothing but this computer's own addresses.

#include "core/net/tunnels/tunnel_system.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sk::tunnel::system {
namespace {

using asio::ip::make_address;
using asio::ip::tcp;

TEST(TunnelSystem, NumericTargetsResolveToThemselvesAndLoopbackIsOwn) {
  struct Case {
    const char* host;
    std::uint16_t port;
    tcp::endpoint expect;
  } cases[] = {{"127.0.0.1", 8080, tcp::endpoint(make_address("127.0.0.1"), 8080)},
               {"::1", 443, tcp::endpoint(make_address("::1"), 443)}};
  for (const auto& c : cases) {
    const Lookup got = resolve(c.host, c.port);
    ASSERT_FALSE(got.error) << c.host << ": " << *got.error;
    EXPECT_EQ(got.addrs, std::vector<tcp::endpoint>{c.expect}) << c.host;
  }
  auto own = interface_addresses();
  ASSERT_TRUE(std::holds_alternative<std::vector<asio::ip::address>>(own)) << std::get<std::string>(own);
  const auto& list = std::get<std::vector<asio::ip::address>>(own);
  EXPECT_NE(std::find(list.begin(), list.end(), make_address("127.0.0.1")), list.end());
  for (const auto& a : list) {
    if (a.is_v6()) {
      EXPECT_EQ(a.to_v6().scope_id(), 0u) << a.to_string();
    }
  }
}

}  // namespace
}  // namespace sk::tunnel::system
