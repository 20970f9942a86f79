#include <gtest/gtest.h>

#include "core/discovery/discovery.h"

namespace sk::discovery {
namespace {

using asio::ip::make_address;
using asio::ip::udp;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::optional<net::Discovered> read(std::string_view text, std::string_view own = "me") {
  return read_announcement(bytes_of(text), udp::endpoint(make_address("192.168.1.7"), 24800), own);
}

TEST(Announcement, WrittenCompactInKeyOrder) {
  EXPECT_EQ(write_announcement("ab12", "Desk", 51000, "1.4.2"),
            R"({"skerrivale":4,"id":"ab12","name":"Desk","port":51000,"app":"1.4.2"})");
  EXPECT_EQ(write_announcement("ab12", "Desk \"2\"", 7, ""), R"({"skerrivale":4,"id":"ab12","name":"Desk \"2\"","port":7})");
  // What we write, we read.
  auto d = read(write_announcement("ab12", "Desk", 51000, "1.4.2"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->id, "ab12");
  EXPECT_EQ(d->app_version, "1.4.2");
}

TEST(Announcement, ReadForms) {
  struct Case {
    const char* text;
    const char* name;
    std::optional<std::string> app;
  } cases[] = {
      {R"({"port":51000,"extra":[1,{"x":null}],"name":"Desk","id":"ab12","skerrivale":4})", "Desk", std::nullopt},
      {" \t{\"skerrivale\":4,\"id\":\"ab12\",\"name\":\"Desk\",\"port\":51000,\"app\":\"1.4.2 (beta)\"}\r\n", "Desk",
       "1.4.2beta"},
      {R"([4,"ab12","Desk",51000])", "Desk", std::nullopt},
      {R"([4,"ab12","Desk",51000,"\u00e9\u00e8"])", "Desk", ""},
      {R"({"skerrivale":4,"id":"ab12","name":"De\u200bsk\u202e","port":51000})", "Desk", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = read(c.text);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->id, "ab12");
    EXPECT_EQ(d->name, c.name);
    EXPECT_EQ(d->protocol, 4);
    EXPECT_EQ(d->app_version, c.app);
    // The sender's address with the announced port, whatever the source port.
    EXPECT_EQ(d->addr, udp::endpoint(make_address("192.168.1.7"), 51000));
  }
  // Another generation is passed on for the receiver to judge.
  EXPECT_EQ(read(R"({"skerrivale":3,"id":"x","name":"n","port":1})")->protocol, 3);
}

TEST(Announcement, Refused) {
  const char* cases[] = {
      "",
      "   ",
      "hello",
      R"({"skerrivale":4,"id":"ab12","name":"Desk","port":51000)",
      R"({"skerrivale":4,"id":"ab12","id":"cd34","name":"Desk","port":51000})",
      R"({"skerrivale":4,"id":"ab12","name":"Desk"})",
      R"({"skerrivale":4,"id":"ab12","name":"Desk","port":70000})",
      R"({"skerrivale":4,"id":"ab12","name":"Desk","port":-1})",
      R"({"skerrivale":4,"id":"ab12","name":"Desk","port":"51000"})",
      R"({"skerrivale":4,"id":"ab12","name":"Desk","port":51000.5})",
      R"({"skerrivale":4,"id":"ab12","name":"Desk","port":51000,"app":null})",
      R"({"skerrivale":4,"id":"ab12","name":"Desk","port":51000,})",
      R"({"skerrivale":4,"id":"ab12","name":"Desk","port":51000} {})",
      R"({"skerrivale":4,"id":null,"name":"Desk","port":51000})",
      R"([4,"ab12","Desk"])",
      R"([4,"ab12","Desk",51000,"1.0",1])",
      R"("skerrivale")",
      R"({"skerrivale":4,"id":"me","name":"Desk","port":51000})",  // our own
  };
  for (const char* c : cases) EXPECT_FALSE(read(c)) << c;
  // Letter case makes another id.
  EXPECT_TRUE(read(R"({"skerrivale":4,"id":"ME","name":"Desk","port":51000})"));
}

TEST(Announcement, Ipv6SenderLosesItsScope) {
  auto d = read_announcement(bytes_of(R"([4,"ab12","Desk",51000])"), udp::endpoint(make_address("fe80::1%1"), 9), "me");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->addr.address().to_v6().scope_id(), 0u);
  EXPECT_EQ(d->addr.port(), 51000);
}

Network net(std::vector<std::pair<const char*, int>> v4, bool up = true, bool bc = true, bool lo = false) {
  Network n{{}, up, bc, lo};
  for (auto [a, p] : v4) n.v4.push_back({make_address(a).to_v4(), static_cast<std::uint8_t>(p)});
  return n;
}

std::vector<std::string> targets(const std::vector<Network>& n) {
  std::vector<std::string> out;
  for (const auto& t : broadcast_addresses(n)) out.push_back(t.address().to_string() + ":" + std::to_string(t.port()));
  return out;
}

TEST(BroadcastTargets, FromNetworks) {
  using V = std::vector<std::string>;
  EXPECT_EQ(targets({net({{"192.168.1.20", 24}})}), V{"192.168.1.255:24800"});
  EXPECT_EQ(targets({net({{"10.0.0.5", 8}})}), V{"10.255.255.255:24800"});
  EXPECT_EQ(targets({net({{"10.0.0.5", 0}})}), V{"255.255.255.255:24800"});
  // Same subnet twice: once; ascending whatever the interface order.
  EXPECT_EQ(targets({net({{"192.168.1.20", 24}}), net({{"10.0.0.9", 24}, {"192.168.1.30", 24}})}),
            (V{"10.0.0.255:24800", "192.168.1.255:24800"}));
  // Nothing usable: the all-ones address alone.
  const V fallback{"255.255.255.255:24800"};
  EXPECT_EQ(targets({}), fallback);
  EXPECT_EQ(targets({net({{"192.168.1.20", 31}, {"192.168.1.21", 32}, {"0.0.0.0", 24}})}), fallback);
  EXPECT_EQ(targets({net({{"127.0.0.1", 8}}, true, true, true)}), fallback);
  EXPECT_EQ(targets({net({{"192.168.1.20", 24}}, false)}), fallback);
  EXPECT_EQ(targets({net({{"192.168.1.20", 24}}, true, false)}), fallback);
}

TEST(BroadcastTargets, LocalNetworksKeepFlagsAndV4Only) {
  Interface i;
  i.flags = kIfUp | kIfLoopback;
  i.v4.push_back({make_address("127.0.0.1").to_v4(), 8});
  i.v6.push_back({make_address("::1").to_v6(), 128});
  auto n = local_networks({i});
  ASSERT_EQ(n.size(), 1u);
  EXPECT_TRUE(n[0].up);
  EXPECT_TRUE(n[0].loopback);
  EXPECT_FALSE(n[0].broadcast);
  EXPECT_EQ(n[0].v4, i.v4);
}

}  // namespace
}  // namespace sk::discovery
