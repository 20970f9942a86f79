#include "core/wake/wake.h"

#include <gtest/gtest.h>

#include "core/base/log.h"

namespace sk::wake {
namespace {

TEST(DueForWake, OncePerFiveSecondsPerComputer) {
  WakeLimiter l;
  EXPECT_TRUE(due_for_wake(l, "a", 1'000));
  EXPECT_FALSE(due_for_wake(l, "a", 5'999));
  EXPECT_TRUE(due_for_wake(l, "b", 5'999));
  EXPECT_TRUE(due_for_wake(l, "a", 6'000));
  // A clock that went back never blocks: the entry ahead of now is stale.
  EXPECT_TRUE(due_for_wake(l, "a", 10));
}

TEST(DueForWake, StepsOfTheSpacing) {
  using Map = std::map<std::string, std::uint64_t>;
  struct Case {
    const char* what;
    Map before;
    const char* id;
    std::uint64_t now;
    bool due;
    Map after;
  };
  const Case cases[] = {
      {"4999 ms after a send", {{"a", 1'000}}, "a", 5'999, false, {{"a", 1'000}}},
      {"5000 ms after a send", {{"a", 1'000}}, "a", 6'000, true, {{"a", 6'000}}},
      {"a time 10 s ahead does not block and is replaced", {{"a", 20'000}}, "a", 10'000, true, {{"a", 10'000}}},
      {"a success drops others 5000 ms old or more, and ones ahead",
       {{"b", 1'000}, {"c", 1'001}, {"d", 9'000}},
       "a",
       6'000,
       true,
       {{"a", 6'000}, {"c", 1'001}}},
      {"a refusal changes nothing",
       {{"a", 4'000}, {"b", 500}, {"d", 9'000}},
       "a",
       6'000,
       false,
       {{"a", 4'000}, {"b", 500}, {"d", 9'000}}},
  };
  for (const auto& c : cases) {
    WakeLimiter l{c.before};
    EXPECT_EQ(due_for_wake(l, c.id, c.now), c.due) << c.what;
    EXPECT_EQ(l.last, c.after) << c.what;
  }
}

DeviceInfo sleeper(std::string id = "t") {
  DeviceInfo d;
  d.id = std::move(id);
  d.wake.push_back(Wake{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, std::nullopt, true});
  return d;
}

TEST(WakeIfDue, ChecksRunInOrderAndOnlyASuccessCounts) {
  const std::set<std::string> roster{"a", "t"};
  DeviceInfo no_ways = sleeper();
  no_ways.wake.clear();
  struct Case {
    std::string asker, target;
    std::optional<DeviceInfo> device;
    bool connected;
    const char* refusal;  // null: woken
  } cases[] = {
      {"x", "t", sleeper(), false, "the computer asking is not trusted here"},
      {"a", "x", sleeper("x"), false, "that computer is not trusted here"},
      {"a", "t", sleeper(), true, "it is connected, so it is awake"},
      {"a", "t", std::nullopt, false, "it never said how it can be woken"},
      {"a", "t", sleeper("T"), false, "it never said how it can be woken"},
      {"a", "t", no_ways, false, "it never said how it can be woken"},
      {"a", "t", sleeper(), false, nullptr},
      {"a", "t", sleeper(), false, "it was sent one a moment ago"},
  };
  WakeLimiter l;
  for (const auto& c : cases) {
    auto r = wake_if_due(l, roster, c.asker, c.target, c.device, c.connected, 10'000);
    if (c.refusal) {
      ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.refusal;
      EXPECT_EQ(std::get<std::string>(r), c.refusal);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::vector<Wake>>(r));
      EXPECT_EQ(std::get<std::vector<Wake>>(r).size(), 1u);
    }
  }
  EXPECT_TRUE(std::holds_alternative<std::string>(wake_if_due(l, roster, "a", "t", sleeper(), false, 14'999)));
  EXPECT_TRUE(std::holds_alternative<std::vector<Wake>>(wake_if_due(l, roster, "a", "t", sleeper(), false, 15'000)));
}

TEST(PacketTargets, DirectedBroadcastsOnlyWhenPlausible) {
  using A = std::array<std::uint8_t, 4>;
  const A all{255, 255, 255, 255};
  auto addrs = [&](std::optional<A> b) {
    std::vector<A> out;
    for (const auto& t : packet_targets(b)) out.push_back(t.addr);
    return out;
  };
  const auto t = packet_targets(A{192, 168, 1, 255});
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0], (Target{{192, 168, 1, 255}, 9}));
  EXPECT_EQ(t[1], (Target{{192, 168, 1, 255}, 7}));
  EXPECT_EQ(t[2], (Target{all, 9}));
  EXPECT_EQ(t[3], (Target{all, 7}));
  EXPECT_EQ(addrs(std::nullopt), (std::vector<A>{all, all}));
  EXPECT_EQ(addrs(all), (std::vector<A>{all, all}));
  // Loopback, multicast, a /31 host part and a /6 host part are not broadcasts to trust.
  for (A bad : {A{127, 0, 0, 255}, A{224, 0, 0, 255}, A{10, 0, 0, 1}, A{11, 255, 255, 255}})
    EXPECT_EQ(addrs(bad), (std::vector<A>{all, all})) << int(bad[0]);
  EXPECT_EQ(addrs(A{10, 255, 255, 255}).front(), (A{10, 255, 255, 255})) << "a /8 host part";
  EXPECT_EQ(addrs(A{10, 0, 0, 3}).front(), (A{10, 0, 0, 3})) << "a /30 host part";
}

TEST(MagicPacket, SixOnesThenTheAddressSixteenTimes) {
  const auto p = magic_packet({1, 2, 3, 4, 5, 6});
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p[i], 0xFF);
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_EQ(p[6 + i * 6 + j], j + 1);
}

TEST(WakeComputer, LogsEachOutcomeAndSendsOnlyWhenDue) {
  log::Capture cap;
  std::mutex mu;
  WakeLimiter l;
  const std::set<std::string> roster{"a", "t"};
  std::vector<std::vector<Wake>> sent;
  PacketSender ok = [&](const std::vector<Wake>& w) -> Result<std::size_t> {
    sent.push_back(w);
    return w.size() * 4;
  };
  auto r = wake_computer(mu, l, roster, "a", "t", sleeper(), false, "Tern", "Ash", 1'000, ok);
  EXPECT_EQ(std::get<std::size_t>(r), 4u);
  EXPECT_TRUE(cap.contains("sent Tern a wake-up for Ash (4 packets)"));
  r = wake_computer(mu, l, roster, "a", "t", sleeper(), false, "Tern", "Ash", 2'000, ok);
  EXPECT_EQ(std::get<std::string>(r), "it was sent one a moment ago");
  EXPECT_TRUE(cap.contains("not waking Tern for Ash: it was sent one a moment ago"));
  EXPECT_EQ(sent.size(), 1u);
  PacketSender failing = [](const std::vector<Wake>&) -> Result<std::size_t> { return Error("network is unreachable"); };
  r = wake_computer(mu, l, roster, "a", "t", sleeper(), false, "Tern", "Ash", 9'000, failing);
  EXPECT_EQ(std::get<std::string>(r), "network is unreachable");
  EXPECT_TRUE(cap.contains("could not send Tern a wake-up for Ash: network is unreachable"));
}

TEST(ChooseWakeInfo, OnlyPhysicalAdaptersWithBothAddressesWiredFirst) {
  using M = std::array<std::uint8_t, 6>;
  auto nic = [](M mac, bool wireless, std::vector<std::pair<std::array<std::uint8_t, 4>, int>> ipv4) {
    Adapter a;
    a.mac = mac;
    a.ethernet = true;
    a.physical = true;
    a.wireless = wireless;
    a.ipv4 = std::move(ipv4);
    return a;
  };
  std::vector<Adapter> in = {
      nic({0, 0, 0, 0, 0, 9}, true, {{{192, 168, 1, 20}, 24}}),             // Wi-Fi
      nic({0, 0, 0, 0, 0, 5}, false, {{{0, 0, 0, 0}, 8}, {{10, 1, 2, 3}, 31}, {{10, 1, 2, 3}, 16}}),
      nic({0, 0, 0, 0, 0, 7}, false, {}),                                     // no IPv4 address
      nic({1, 0, 0, 0, 0, 1}, false, {{{10, 0, 0, 1}, 8}}),                   // a group address
      nic({0x08, 0x00, 0x27, 1, 2, 3}, false, {{{10, 0, 0, 1}, 8}}),          // a virtual machine's
      nic({0, 0, 0, 0, 0, 5}, false, {{{10, 9, 0, 1}, 30}}),                  // the same address again
  };
  Adapter bridge = nic({0, 0, 0, 0, 0, 1}, false, {{{10, 0, 0, 1}, 8}});
  bridge.physical = false;
  in.push_back(bridge);
  Adapter lo = nic({0, 0, 0, 0, 0, 2}, false, {{{127, 0, 0, 1}, 8}});
  lo.loopback = true;
  in.push_back(lo);
  const auto out = choose_wake_info(in);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].mac, (M{0, 0, 0, 0, 0, 5}));
  EXPECT_TRUE(out[0].wired);
  EXPECT_EQ(out[0].broadcast, (std::array<std::uint8_t, 4>{10, 1, 255, 255})) << "the first address of /30 or less";
  EXPECT_EQ(out[1].mac, (M{0, 0, 0, 0, 0, 9}));
  EXPECT_FALSE(out[1].wired);
  EXPECT_EQ(out[1].broadcast, (std::array<std::uint8_t, 4>{192, 168, 1, 255}));

  std::vector<Adapter> many;
  for (std::uint8_t i = 1; i <= 10; ++i) many.push_back(nic({0, 0, 0, 0, 1, i}, false, {{{10, 0, 0, i}, 8}}));
  EXPECT_EQ(choose_wake_info(many).size(), kMaxWakeTargets);
}

}  // namespace
}  // namespace sk::wake
