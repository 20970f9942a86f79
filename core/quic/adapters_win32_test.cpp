#include "core/quic/adapters_win32.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/quic/path_system.h"

namespace sk::quic {
namespace {

TEST(Adapters, LoopbackIsListedWithItsAddressAndLeftOutOfTheCandidates) {
  auto list = adapters::list();
  ASSERT_TRUE(list) << list.error().to_string();
  const auto loopback = asio::ip::make_address("127.0.0.1");
  auto lo = std::find_if(list->begin(), list->end(), [](const adapters::Adapter& a) { return a.loopback(); });
  ASSERT_NE(lo, list->end());
  EXPECT_TRUE(lo->up);
  EXPECT_NE(lo->index, 0u);
  EXPECT_FALSE(lo->point_to_point());
  auto net = std::find_if(lo->unicast.begin(), lo->unicast.end(), [&](const adapters::Net& n) { return n.addr == loopback; });
  ASSERT_NE(net, lo->unicast.end());
  EXPECT_EQ(net->prefix, 8);
  for (const auto& a : *list)
    for (const auto& n : a.unicast) EXPECT_LE(n.prefix, n.addr.is_v4() ? 32 : 128);
  const auto candidates = system::interface_addresses();
  EXPECT_EQ(std::count(candidates.begin(), candidates.end(), loopback), 0);
}

}  // namespace
}  // namespace sk::quic
