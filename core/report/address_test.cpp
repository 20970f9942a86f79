#include "core/report/address.h"

#include <gtest/gtest.h>

namespace sk::report {
namespace {

TEST(IsLocalAddress, FollowsTheLocalRanges) {
  struct Case {
    const char* addr;
    bool local;
  } cases[] = {{"10.1.2.3", true},        {"172.16.0.1", true},     {"172.31.255.255", true},
               {"172.32.0.1", false},     {"192.168.1.7", true},    {"192.169.0.1", false},
               {"127.0.0.1", true},       {"169.254.3.4", true},    {"8.8.8.8", false},
               {"::1", true},             {"fe80::1", true},        {"febf::1", true},
               {"fec0::1", false},        {"fc00::1", true},        {"fdff::1", true},
               {"2001:db8::1", false},    {"::ffff:192.168.0.2", true}, {"::ffff:8.8.8.8", false}};
  for (const auto& c : cases) EXPECT_EQ(is_local_address(asio::ip::make_address(c.addr)), c.local) << c.addr;
}

}  // namespace
}  // namespace sk::report
