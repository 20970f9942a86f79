#include "core/net/sessions/paths.h"

#include <gtest/gtest.h>

namespace sk::net {
namespace {

using namespace std::chrono_literals;

quic::PathInfo direct(const char* remote, std::optional<std::chrono::microseconds> rtt = 40ms) {
  quic::PathInfo p;
  p.remote = quic::Addr(asio::ip::make_address(remote), 4000);
  p.rtt = rtt;
  return p;
}

quic::PathInfo relay(std::string url) {
  quic::PathInfo p;
  p.kind = quic::PathInfo::Kind::Relay;
  p.relay_url = std::move(url);
  p.rtt = 80ms;
  return p;
}

TEST(Paths, NoSelectedPathIsUnknownAndLeaves) {
  auto p = direct("192.168.1.7");
  p.selected = false;
  std::vector<quic::PathInfo> paths{p};
  EXPECT_FALSE(link_of_paths(paths));
  EXPECT_EQ(route_of_paths(paths).kind, PathRoute::Kind::Unknown);
  EXPECT_TRUE(leaves_local_network_of(paths));
}

TEST(Paths, DirectPathsByAddress) {
  std::vector<quic::PathInfo> lan{direct("192.168.1.7")};
  auto link = link_of_paths(lan);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->rtt_ms, 40u);
  EXPECT_EQ(link->direct, true);
  EXPECT_FALSE(link->public_relay);
  EXPECT_FALSE(link->cable);
  EXPECT_EQ(route_of_paths(lan).local, true);
  EXPECT_FALSE(leaves_local_network_of(lan));
  std::vector<quic::PathInfo> wan{direct("8.8.4.4")};
  EXPECT_TRUE(leaves_local_network_of(wan));
  std::vector<quic::PathInfo> mapped{direct("::ffff:10.0.0.2")};
  EXPECT_FALSE(leaves_local_network_of(mapped));
  // 5.0009 s is 5000 ms; beyond 49 days saturates.
  std::vector<quic::PathInfo> slow{direct("10.0.0.1", 5'000'900us)};
  EXPECT_EQ(link_of_paths(slow)->rtt_ms, 5000u);
  std::vector<quic::PathInfo> glacial{direct("10.0.0.1", std::chrono::hours(24 * 50))};
  EXPECT_EQ(link_of_paths(glacial)->rtt_ms, 4294967295u);
}

TEST(Paths, RelayPathsAndPublicRelays) {
  for (std::string url : {"https://relay.skerrivale.net", "https://eu.relay.skerrivale.net./",
                          "https://EU.Relay.Skerrivale.NET:443/x"}) {
    EXPECT_TRUE(is_relay_under(url, "relay.skerrivale.net")) << url;
    std::vector<quic::PathInfo> paths{relay(url)};
    auto link = link_of_paths(paths);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->direct, false);
    EXPECT_EQ(link->public_relay, is_relay_under(url, public_relay_domain())) << url;
    EXPECT_FALSE(link->cable);
  }
  // No public relays by default; an empty domain matches nothing, a hostless URL neither.
  EXPECT_EQ(public_relay_domain(), "");
  EXPECT_FALSE(is_relay_under("https:", ""));
  EXPECT_FALSE(is_relay_under("https://relay.example", ""));
  std::vector<quic::PathInfo> own{relay("https://user@relay.example.org:8443/")};
  EXPECT_EQ(link_of_paths(own)->public_relay, false);
  EXPECT_EQ(route_of_paths(own).kind, PathRoute::Kind::Relay);
  EXPECT_EQ(route_of_paths(own).relay_host, "relay.example.org");
  EXPECT_TRUE(leaves_local_network_of(own));
  std::vector<quic::PathInfo> hostless{relay("https:")};
  EXPECT_EQ(route_of_paths(hostless).relay_host, "https:");
  EXPECT_EQ(link_of_paths(hostless)->public_relay, false);
  EXPECT_FALSE(is_relay_under("https://notrelay.skerrivale.net", "relay.skerrivale.net"));
}

TEST(Paths, TheCableTransportsOwnPathIsDirectOverACableAndStaysLocal) {
  quic::PathInfo p;
  p.kind = quic::PathInfo::Kind::Custom;
  p.custom = quic::CustomAddr{{0, 0, 0, 3}, 0x534B434C};
  p.rtt = std::chrono::milliseconds(3);
  std::vector<quic::PathInfo> paths{p};
  auto link = link_of_paths(paths);
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->direct);
  EXPECT_TRUE(link->cable);
  EXPECT_EQ(route_of_paths(paths).kind, PathRoute::Kind::Direct);
  EXPECT_FALSE(route_of_paths(paths).local);
  EXPECT_FALSE(leaves_local_network_of(paths));
}

TEST(Paths, CablePaths) {
  std::vector<CableLink> cables{{7, {{asio::ip::make_address("172.20.10.2"), 28}, {asio::ip::make_address("fd00::2"), 0}}}};
  auto remote = [](const char* a, unsigned long scope = 0) {
    auto addr = asio::ip::make_address(a);
    if (addr.is_v6()) {
      auto v6 = addr.to_v6();
      v6.scope_id(scope);
      addr = v6;
    }
    return quic::Addr(addr, 1);
  };
  EXPECT_TRUE(is_cable_path(cables, asio::ip::make_address("172.20.10.2"), remote("8.8.8.8")));
  EXPECT_TRUE(is_cable_path(cables, std::nullopt, remote("172.20.10.1")));
  EXPECT_TRUE(is_cable_path(cables, std::nullopt, remote("::ffff:172.20.10.5")));
  EXPECT_FALSE(is_cable_path(cables, std::nullopt, remote("172.20.10.17")));
  EXPECT_TRUE(is_cable_path(cables, std::nullopt, remote("fe80::1", 7)));
  EXPECT_FALSE(is_cable_path(cables, std::nullopt, remote("fe80::1", 0)));
  // A prefix length of 0 matches nothing.
  EXPECT_FALSE(is_cable_path(cables, std::nullopt, remote("fd00::9")));
  EXPECT_FALSE(is_cable_path({}, std::nullopt, remote("172.20.10.1")));
  std::vector<quic::PathInfo> paths{direct("172.20.10.1")};
  EXPECT_TRUE(link_of_paths(paths, cables)->cable);
  EXPECT_FALSE(leaves_local_network_of(paths, cables));
}

}  // namespace
}  // namespace sk::net
