// The Bluetooth offer and the task that keeps the beacon's copy of it current.

#include <unistd.h>

#include <mutex>

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/endpoint/tasks.h"
#include "core/kit/kit.h"
#include "core/nearby/bluetooth_beacon.h"
#include "core/quic/test_util.h"

namespace sk::net {
namespace {

using namespace std::chrono_literals;
using Addr = asio::ip::udp::endpoint;

Addr at(const char* ip, std::uint16_t port = 50000) { return Addr(asio::ip::make_address(ip), port); }

DeviceInfo named(std::string name) {
  DeviceInfo d;
  d.name = std::move(name);
  return d;
}

TEST(BluetoothOffer, OffersOnlyLocalNetworkAddressesSortedAndCut) {
  struct Case {
    std::vector<Addr> in;
    std::vector<Addr> out;
  } cases[] = {
      {{at("192.168.1.20"), at("203.0.113.5"), at("fe80::1")}, {at("192.168.1.20"), at("fe80::1")}},
      {{at("100.63.255.255"), at("100.128.0.1"), at("100.127.255.254"), at("100.64.0.1")},
       {at("100.64.0.1"), at("100.127.255.254")}},
      {{at("172.15.0.1"), at("172.32.0.1"), at("172.31.255.254"), at("172.16.0.1")},
       {at("172.16.0.1"), at("172.31.255.254")}},
      {{at("10.0.0.1", 0), at("fd00::5"), at("fc00::1"), at("::1"), at("127.0.0.1"), at("ff02::1"), at("0.0.0.0"),
        at("169.254.3.4"), at("fec0::1")},
       {at("169.254.3.4"), at("fc00::1"), at("fd00::5")}},
      {{at("203.0.113.5"), at("8.8.8.8")}, {}},
      {{at("10.0.0.2", 2), at("10.0.0.2", 1), at("10.0.0.2", 1)}, {at("10.0.0.2", 1), at("10.0.0.2", 2)}},
  };
  Locked<DeviceInfo> device(named("Desk"));
  for (const auto& c : cases) {
    auto offer = build_bluetooth_offer("me", device, c.in);
    EXPECT_EQ(offer.addrs, c.out);
    EXPECT_EQ(offer.id, "me");
  }
  std::vector<Addr> twelve;
  for (int i = 12; i > 0; --i) twelve.push_back(at(("10.0.0." + std::to_string(i)).c_str()));
  twelve.push_back(at("10.0.0.3"));
  auto offer = build_bluetooth_offer("me", device, twelve);
  ASSERT_EQ(offer.addrs.size(), 8u);
  EXPECT_EQ(offer.addrs.front(), at("10.0.0.1"));
  EXPECT_EQ(offer.addrs.back(), at("10.0.0.8"));

  Locked<DeviceInfo> odd(named("\u200bKitchen\u00ad PC "));
  EXPECT_EQ(build_bluetooth_offer("me", odd, {}).name, "Kitchen PC");
  EXPECT_EQ(build_bluetooth_offer("me", odd, twelve), build_bluetooth_offer("me", odd, twelve));
}

// A beacon that records what it is asked and lets the test hand in sightings.
class FakeBeacon final : public BluetoothBeacon {
 public:
  std::optional<std::string> refuse;
  BeaconStatus status() const override { return {}; }
  Result<void> start(BluetoothOffer offer, kit::Sender<Discovered> tx) override {
    std::lock_guard lock(mu_);
    if (refuse) return Error(*refuse);
    starts.push_back(std::move(offer));
    sightings = std::move(tx);
    return {};
  }
  void set_beacon_payload(BluetoothOffer offer) override {
    std::lock_guard lock(mu_);
    payloads.push_back(std::move(offer));
  }
  void stop() override {
    std::lock_guard lock(mu_);
    ++stops;
  }
  void unused_text(std::string_view) override {}

  template <typename F>
  auto with(F f) {
    std::lock_guard lock(mu_);
    return f(*this);
  }
  std::vector<BluetoothOffer> starts, payloads;
  int stops = 0;
  std::optional<kit::Sender<Discovered>> sightings;

 private:
  std::mutex mu_;
};

// Waits a little for the task on the runtime's thread to act on a clock change.
template <typename F>
bool soon(F f) {
  for (int i = 0; i < 300; ++i) {
    if (f()) return true;
    usleep(5'000);
  }
  return false;
}

struct TaskRig {
  TaskRig() {
    auto [tx, rx] = kit::Channel<NetEvent>::unbounded();
    events = std::move(rx);
    net = new_net_state(quic::public_key_of(quic::testing::make_seed()), std::nullopt, std::move(tx), clock);
    device = std::make_shared<Locked<DeviceInfo>>(named("Desk"));
  }
  OwnAddresses addresses() {
    return [this] {
      std::lock_guard lock(mu);
      return addrs;
    };
  }
  void set_addrs(std::vector<Addr> a) {
    std::lock_guard lock(mu);
    addrs = std::move(a);
  }
  ManualClock clock;  // outlives the runtime, whose leftover timers still use it
  std::unique_ptr<kit::Runtime> rt = kit::Runtime::start("bt-test", 1).value();
  kit::Receiver<NetEvent> events;
  SharedNet net;
  SharedDevice device;
  std::mutex mu;
  std::vector<Addr> addrs{at("192.168.1.20"), at("203.0.113.5")};
};

TEST(BluetoothTask, StartsOnceReoffersOnlyChangesAndStopsWithTheRuntime) {
  TaskRig r;
  auto beacon = std::make_shared<FakeBeacon>();
  auto [found_tx, found_rx] = kit::Channel<Discovered>::bounded(64);
  log::Capture logs("skerrivale_core::net=info");
  kit::Task task = kit::spawn(r.rt->executor(), bluetooth_discovery_task(beacon, r.addresses(), r.net, r.device, found_tx));
  ASSERT_TRUE(soon([&] { return beacon->with([](auto& b) { return b.starts.size() == 1; }); }));
  const std::string line = "offering " + std::string(identity::short_id(r.net->own_id)) + " over Bluetooth at 192.168.1.20";
  ASSERT_TRUE(soon([&] { return logs.contains(line); }));
  EXPECT_EQ(beacon->with([](auto& b) { return b.starts[0].addrs; }), std::vector<Addr>{at("192.168.1.20")});

  // Its sightings go into the channel the endpoint reads.
  beacon->with([](auto& b) { return b.sightings->try_send(Discovered{"x", "X", at("10.0.0.9"), 4, {}}); });
  EXPECT_TRUE(found_rx.try_recv());

  r.clock.advance(5s);  // nothing changed: nothing handed over
  usleep(50'000);
  EXPECT_TRUE(beacon->with([](auto& b) { return b.payloads.empty(); }));

  r.set_addrs({at("192.168.1.20"), at("10.1.1.1")});
  r.clock.advance(5s);
  ASSERT_TRUE(soon([&] { return beacon->with([](auto& b) { return b.payloads.size() == 1; }); }));
  EXPECT_EQ(beacon->with([](auto& b) { return b.payloads[0].addrs; }),
            (std::vector<Addr>{at("10.1.1.1"), at("192.168.1.20")}));

  r.device->write([](DeviceInfo& d) { d.name = "Desk 2"; });
  r.clock.advance(5s);
  ASSERT_TRUE(soon([&] { return beacon->with([](auto& b) { return b.payloads.size() == 2; }); }));
  EXPECT_EQ(beacon->with([](auto& b) { return b.payloads[1].name; }), "Desk 2");
  EXPECT_EQ(beacon->with([](auto& b) { return b.starts.size(); }), 1u);

  r.events = {};  // the runtime has gone: the next check stops the beacon
  r.clock.advance(5s);
  task.join();
  EXPECT_EQ(beacon->with([](auto& b) { return b.stops; }), 1);
  EXPECT_EQ(beacon->with([](auto& b) { return b.payloads.size(); }), 2u);
  beacon->with([](auto& b) { return b.sightings.reset(), 0; });
}

TEST(BluetoothTask, ABeaconThatCannotStartIsReportedOnce) {
  TaskRig r;
  auto beacon = std::make_shared<FakeBeacon>();
  beacon->refuse = "Bluetooth is not available on this computer.";
  auto [found_tx, found_rx] = kit::Channel<Discovered>::bounded(64);
  log::Capture logs("skerrivale_core::net=warn");
  kit::Task task = kit::spawn(r.rt->executor(), bluetooth_discovery_task(beacon, r.addresses(), r.net, r.device, found_tx));
  task.join();
  EXPECT_TRUE(logs.contains("Bluetooth discovery could not start: Bluetooth is not available on this computer."));
  EXPECT_EQ(beacon->with([](auto& b) { return b.stops + static_cast<int>(b.payloads.size()); }), 0);
}

}  // namespace
}  // namespace sk::net
