/*
 * Checks how phone adapters are recognised, how the shared cable list is logged and read, and how
 * a real link to a phone is preferred and marked. The first tests work on made-up adapters and
 * paths. The last one builds network interfaces in a namespace of its own, scans them, and dials
 * one endpoint over both the cable and a plain link. The cable list is shared by the whole
 * process, so the tests that fill it also empty it again before they end.
 */
#include "core/cable/phones.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/log.h"
#include "core/discovery/run.h"
#include "core/endpoint/bind.h"
#include "core/net/netns_testing.h"
#include "core/net/sessions/transport.h"
#include "core/quic/test_util.h"

namespace sk::cable {
namespace {

using namespace std::chrono_literals;

// Rows without a description test the name alone; the enx rows have names that match no stem, so
// there the description or the friendly name must decide. Mixed case and leading blanks are
// covered too.
TEST(PhoneCableAdapter, ByNameOrByWhatItIsCalled) {
  struct Case {
    const char* name;
    std::optional<const char*> description, friendly;
    bool phone;
  };
  const Case cases[] = {
      {"usb0", std::nullopt, std::nullopt, true},
      {"rndis0", std::nullopt, std::nullopt, true},
      {"ncm1", std::nullopt, std::nullopt, true},
      {"usb12", std::nullopt, std::nullopt, true},
      {"usb", std::nullopt, std::nullopt, false},
      {"usb0a", std::nullopt, std::nullopt, false},
      {"eth0", "eth0", std::nullopt, false},
      {"enx1", "  Apple Mobile Device Ethernet #2 \t", std::nullopt, true},
      {"enx2", "Remote NDIS based Internet Sharing Device", std::nullopt, true},
      {"enx3", "UsbNcm Host Device", std::nullopt, true},
      {"enx4", "Intel(R) Ethernet", "iPhone USB", true},
      {"enx5", std::nullopt, "IPAD USB", true},
      {"enx6", "Realtek USB GbE", "Ethernet 2", false},
  };
  for (const auto& c : cases) {
    // The table holds C strings while the function takes string views, and an absent value must
    // stay absent rather than become a view of a null pointer.
    auto opt = [](std::optional<const char*> v) { return v ? std::optional<std::string_view>(*v) : std::nullopt; };
    EXPECT_EQ(is_phone_cable_adapter(c.name, opt(c.description), opt(c.friendly)), c.phone) << c.name;
  }
  // These texts, made from the driver's name, have to begin with what the adapter check looks for.
  // If either side changes alone, a phone's adapter named outside the usb, ncm and rndis patterns
  // is no longer recognised.
  EXPECT_EQ(discovery::describe_interface("usb0", "rndis_host"), "Remote NDIS based Internet Sharing Device");
  EXPECT_EQ(discovery::describe_interface("usb0", "cdc_ncm"), "UsbNcm Host Device");
  EXPECT_EQ(discovery::describe_interface("eth1", "ipheth"), "Apple Mobile Device Ethernet");
  EXPECT_EQ(discovery::describe_interface("eth0", "e1000e"), "eth0");
  EXPECT_EQ(discovery::describe_interface("veth0", ""), "veth0");
}

// Builds an adapter whose description equals its name, so in these lists the name alone decides
// whether it is a phone's. Every IPv4 address gets prefix 24 and every IPv6 address prefix 64.
discovery::Interface adapter(std::uint32_t index, std::string name, std::uint32_t flags, std::vector<const char*> v4,
                             std::vector<const char*> v6 = {}) {
  discovery::Interface i;
  i.index = index;
  // Copied here and moved only on the next line; the other way round the name would be taken from
  // a moved-from string.
  i.name = name;
  i.description = std::move(name);
  i.flags = flags;
  for (auto a : v4) i.v4.push_back({asio::ip::make_address_v4(a), 24});
  for (auto a : v6) i.v6.push_back({asio::ip::make_address_v6(a), 64});
  return i;
}

// Adapters 1 to 4 each fail one condition and must leave no entry behind; 5 and 6 pass, which also
// shows that the scan goes on after a match.
TEST(PhoneCableAdapter, OnlyUpPhonesWithAnAddressAreCables) {
  using discovery::kIfLoopback;
  using discovery::kIfUp;
  const std::vector<discovery::Interface> list = {
      adapter(1, "usb0", 0, {"172.20.10.2"}),                               // down
      adapter(2, "usb1", kIfUp, {}),                                        // no address yet
      adapter(3, "eth0", kIfUp, {"192.168.1.4"}),                           // not a phone's
      adapter(4, "usb2", kIfUp | kIfLoopback, {"127.0.0.2"}),               // loopback
      adapter(5, "usb3", kIfUp, {"172.20.10.3", "172.20.10.9"}, {"fd00::3"}),
      adapter(6, "rndis0", kIfUp, {}, {"fe80::6"}),
  };
  const auto links = discovery::cable_links(list);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].interface_index, 5u);
  // One adapter gives one cable however many addresses it has: the IPv4 networks first, in their
  // given order, then the IPv6 ones.
  ASSERT_EQ(links[0].networks.size(), 3u);
  EXPECT_EQ(links[0].networks[0].addr, asio::ip::make_address("172.20.10.3"));
  EXPECT_EQ(links[0].networks[1].addr, asio::ip::make_address("172.20.10.9"));
  EXPECT_EQ(links[0].networks[2], (net::CableNetwork{asio::ip::make_address("fd00::3"), 64}));
  // An adapter with nothing but an IPv6 address is a cable as well.
  EXPECT_EQ(links[1].interface_index, 6u);
}

TEST(WatchCables, LogsEachChangeOnceAndPathsReadTheList) {
  log::Capture cap;
  // A link-local address carries its interface's scope, which the log line leaves out.
  const PhoneCable phone{9,
                         {{asio::ip::make_address("172.20.10.2"), 28},
                          {asio::ip::make_address("fd00::2"), 64},
                          {asio::ip::make_address("fe80::2%9"), 64}}};
  quic::PathInfo p;
  p.remote = quic::Addr(asio::ip::make_address("172.20.10.1"), 4000);
  // Relies on the list being empty at the start, so a test that fills it has to clear it again.
  EXPECT_FALSE(over_cable(p));
  watch_cables({phone});
  // The same list a second time must add no log line; the count of one below checks that.
  watch_cables({phone});
  EXPECT_EQ(cap.count("a phone's cable: 172.20.10.2/28, fd00::2/64, fe80::2/64"), 1u) << cap.text();
  EXPECT_TRUE(over_cable(p));
  // Besides testing the other log line, this leaves the shared list empty for whatever runs next.
  watch_cables({});
  watch_cables({});
  EXPECT_EQ(cap.count("no cable to a phone any more"), 1u);
  EXPECT_FALSE(over_cable(p));
}

// In a namespace of its own this computer has a phone on usb0 (10.79.1.1/24, no IPv6) and a
// plain link (10.79.2.1/24); the phone is .2 on both.
TEST(PhoneCableNamespace, ThePhonesCableIsFoundPreferredAndMarked) {
  namespace nt = net::testing;
  // The outer run only starts this test again inside a fresh namespace and passes on its result;
  // everything below runs in the inner one, where links can be made and taken down without
  // touching the computer's own.
  if (!nt::inside_own_namespace()) {
    auto outcome = nt::rerun_in_own_namespace("PhoneCableNamespace.*");
    if (outcome.skipped) GTEST_SKIP() << outcome.why;
    EXPECT_EQ(outcome.status, 0) << outcome.why;
    return;
  }
  nt::PeerNamespace phone;
  ASSERT_TRUE(phone.ready()) << "the phone's namespace could not be made";
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  ASSERT_TRUE(phone.join("usb0", "10.79.1.1/24", "cable", "10.79.1.2/24"));
  ASSERT_EQ(std::system("sysctl -qw net.ipv6.conf.usb0.disable_ipv6=1"), 0);
  ASSERT_TRUE(phone.join("lan0", "10.79.2.1/24", "lan", "10.79.2.2/24"));

  log::Capture cap;
  asio::io_context io;
  // The adapter scan finishes on a worker thread: the context must not run out of work meanwhile.
  auto busy = asio::make_work_guard(io);
  // The targets are thrown away: the scan is run for its side effect of updating the cable list,
  // which the log line below confirms.
  auto refresh = [&] {
    std::vector<asio::ip::udp::endpoint> targets;
    quic::testing::run(io, [&]() -> asio::awaitable<void> { co_await discovery::refresh_targets(targets); });
  };
  refresh();
  EXPECT_TRUE(cap.contains("a phone's cable: 10.79.1.1/24")) << cap.text();

  auto opts = net::make_endpoint_options(quic::testing::make_seed(), DeviceInfo{});
  const auto config = net::endpoint_config(opts);
  auto offered = [](const char* ip, std::chrono::milliseconds rtt) {
    quic::PathInfo p;
    p.remote = quic::Addr(asio::ip::make_address(ip), 4000);
    // The local address is the one on the same subnet as the remote, as it would be for a real
    // path over that link.
    p.local_ip = asio::ip::make_address(std::string(ip) == "10.79.1.2" ? "10.79.1.1" : "10.79.2.1");
    p.rtt = std::chrono::duration_cast<std::chrono::microseconds>(rtt);
    return p;
  };
  // The plain link is quicker, 1 ms against 40 ms, and is the one in use, so only the cable's rank
  // can move the choice to index 1.
  const std::vector<quic::PathInfo> paths = {offered("10.79.2.2", 1ms), offered("10.79.1.2", 40ms)};
  EXPECT_EQ(config.preference(paths, 0), 1u) << "the cable, however slow";

  // The phone's own endpoint, its sockets opened inside its namespace.
  quic::Endpoint b;
  // A thread enters a network namespace by itself, so a short-lived one is used and the test's own
  // thread stays where it is. Sockets keep the namespace they were opened in, so the endpoint
  // still works after the thread has ended. The join also makes sure that b is set before it is
  // read.
  std::thread([&] {
    // Leaving early keeps b empty, which the assertion after the join reports.
    if (!phone.enter_on_this_thread()) return;
    quic::EndpointConfig c;
    c.secret_key = quic::testing::make_seed();
    c.alpns = net::alpn_for_generation();
    c.ipv6 = false;
    if (auto ep = quic::Endpoint::bind(io.get_executor(), std::move(c))) b = *ep;
  }).join();
  ASSERT_TRUE(b);
  const auto port = b.local_addresses().at(0).port();
  auto a = quic::Endpoint::bind(io.get_executor(), net::endpoint_config(opts));
  ASSERT_TRUE(a);
  struct Dial {
    std::string ip;
    bool cable;
  };
  // Both dials go to the same endpoint, key and port, and only the address differs, so the cable
  // mark must come from the path itself.
  for (const Dial& d : {Dial{"10.79.1.2", true}, Dial{"10.79.2.2", false}}) {
    const std::string ip = d.ip;
    const bool cable = d.cable;
    const std::vector<quic::Addr> to{quic::Addr(asio::ip::make_address(ip), port)};
    const quic::PublicKey key = b.public_key();
    quic::testing::run(io, [&]() -> asio::awaitable<void> {
      auto accepting = asio::co_spawn(io, b.accept(), asio::use_awaitable);
      const auto alpns = net::alpn_for_generation();
      auto conn = co_await a->dial(to, key, alpns, 10s);
      CO_ASSERT(conn.ok());
      auto in = co_await std::move(accepting);
      CO_ASSERT(in);
      auto server = co_await in->finish(10s);
      CO_ASSERT(server.ok());
      // Asks the live session for its path, so the mark is checked on a real connection and not on
      // a PathInfo filled in by hand.
      auto link = net::path_of_session(*conn);
      CO_ASSERT(link);
      EXPECT_EQ(link->cable, cable) << ip;
    });
  }

  // A link that is down fails the scan's up check, so the next refresh finds no cable and empties
  // the list.
  ASSERT_EQ(std::system("ip link set usb0 down"), 0);
  refresh();
  EXPECT_TRUE(cap.contains("no cable to a phone any more")) << cap.text();
  // With the cable in use as index 1 but now ranked like the other, 40 ms is not below 1 ms plus
  // the 5 ms margin, so the choice moves to index 0.
  EXPECT_EQ(config.preference(paths, 1), 0u) << "10.79.1.2 is a plain path again";
}

}  // namespace
}  // namespace sk::cable
