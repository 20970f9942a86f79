// The beacon over BlueZ's D-Bus interface, against a fake BlueZ on a bus of the test's
// own. BlueZ itself needs Bluetooth sockets and a controller, which this kernel does not have.
#include "platform/bluez/radio.h"

#include <thread>

#include <gtest/gtest.h>

#include "core/nearby/announcement.h"
#include "platform/bluez/testing/fake_bluez.h"
#include "platform/bluez/testing/private_bus.h"
#include "platform/nearby/beacon.h"
#include "platform/nearby/testing/wait.h"

namespace sk::bluez {
namespace {

using namespace std::chrono_literals;
using testing::FakeBluez;
using testing::ScriptedDevice;
using windows_nearby::testing::eventually;
using windows_nearby::testing::next_sighting;
using windows_nearby::BluetoothState;
using windows_nearby::NearbyBeacon;
using State = BluetoothState::State;
using Sightings = std::pair<kit::Sender<net::Discovered>, kit::Receiver<net::Discovered>>;

asio::ip::udp::endpoint at(const char* ip, std::uint16_t port) { return {asio::ip::make_address(ip), port}; }

// Two computers' keys in their text form.
const std::string kKeyA = "50aee15b02ee155b0b522ee234a598a0561f6031b42db810914cbfaa8437dee7";
const std::string kKeyB = "8d2f31ff3b249cfaa7f61edcf9414eaf22621d4e0c8b771caa6322f4082895b4";

// Three addresses go in, but only two sightings are expected back from the announcement, the first
// of them at 10.0.0.5.
net::BluetoothOffer offer(const std::string& key, std::string name) {
  return {key, std::move(name), {at("192.168.1.20", 51234), at("10.0.0.5", 51234), at("203.0.113.7", 5000)}};
}

// Used both as the bytes a scripted device serves and as the expected value, so the test compares
// with the announcement writer and not with a copied byte table.
std::vector<std::uint8_t> announcement_of(const net::BluetoothOffer& o) {
  return nearby::write_announcement(o.id, o.name, o.addrs);
}

// Members are destroyed in reverse order, so the fake lets go of its connection while the bus it
// is connected to is still there.
struct BluezTest : ::testing::Test {
  std::unique_ptr<sk::testing::PrivateBus> bus;
  std::unique_ptr<FakeBluez> fake;
  RadioOptions options;

  void SetUp() override {
    auto b = sk::testing::PrivateBus::start();
    // Skipping or failing in SetUp keeps the test body from running, so the tests may use bus and
    // fake without checking them for null.
    if (!b) GTEST_SKIP() << "no private bus: " << b.error().to_string();
    bus = std::move(*b);
    auto f = FakeBluez::start(bus->address());
    ASSERT_TRUE(f) << f.error().to_string();
    fake = std::move(*f);
    options.bus_address = bus->address();
  }

  std::unique_ptr<NearbyBeacon> beacon() {
    // The lambda holds a copy of options, so a later change to the fixture's options does not
    // reach a beacon already made. Each call makes a fresh radio.
    return std::make_unique<NearbyBeacon>([o = options] { return make_radio(o); });
  }
};

TEST_F(BluezTest, TwoComputersReadEachOther) {
  auto a = beacon(), b = beacon();
  Sightings at_a = kit::Channel<net::Discovered>::bounded(64), at_b = kit::Channel<net::Discovered>::bounded(64);
  // A name with an invisible format character, and one long enough to take several pieces.
  const net::BluetoothOffer a_offer = offer(kKeyA, "Desk\u200B in the long room by the window");
  ASSERT_TRUE(a->start(a_offer, at_a.first));
  ASSERT_TRUE(eventually([&] { return a->status().state == State::Ready; })) << a->status().text;
  ASSERT_TRUE(b->start(offer(kKeyB, "Lamp"), at_b.first));
  ASSERT_TRUE(eventually([&] { return b->status().state == State::Ready; })) << b->status().text;
  ASSERT_TRUE(eventually([&] { return fake->advertisers().size() == 2; }));
  // A was Ready before B was started, and the fake lists addresses in the order of registration,
  // so the first one belongs to A.
  const std::uint64_t a_addr = fake->advertisers()[0];

  // B's sightings are A's, as the announcement reader makes them.
  const auto want = nearby::read_announcement(announcement_of(a_offer));
  ASSERT_EQ(want.size(), 2u);
  EXPECT_EQ(want[0].name, "Desk in the long room by the window");
  EXPECT_EQ(want[0].addr, at("10.0.0.5", 51234));
  EXPECT_EQ(want[0].protocol, 4);
  for (const auto& w : want) EXPECT_EQ(next_sighting(at_b.second), w);
  EXPECT_EQ(next_sighting(at_a.second)->id, kKeyB);

  // A was read in 22-byte pieces that join up to its announcement.
  std::vector<std::uint8_t> joined;
  const auto pieces = fake->pieces_of(a_addr);
  ASSERT_GT(pieces.size(), 1u);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The fake stops at the first piece below 22 bytes, so all but the last must be full. A
    // 50-byte announcement would come as 22, 22 and 6; one of 44 bytes would end with an empty
    // piece.
    EXPECT_EQ(pieces[i].size() == 22, i + 1 < pieces.size()) << i;
    joined.insert(joined.end(), pieces[i].begin(), pieces[i].end());
  }
  EXPECT_EQ(joined, announcement_of(a_offer));

  // A new advertisement within 30 s is not read; a device seen after it is, so it was taken up.
  fake->advertise_again(a_addr);
  // This device carries A's key under another name, so its sighting can be told from the ones
  // already taken from the channel.
  fake->add_device({.address = 0xC0FFEE000001, .value = announcement_of(offer(kKeyA, "Heron"))});
  EXPECT_EQ(next_sighting(at_b.second)->name, "Heron");
  // The count goes up once for each ReadValue call from a client, not for each piece, so one long
  // read still counts as 1.
  EXPECT_EQ(fake->reads_of(a_addr), 1);

  // This must come after the checks on reads and pieces: the fake drops the device here, and both
  // lookups would then come back empty.
  fake->release_advertisement(a_addr);
  EXPECT_TRUE(eventually([&] { return a->status() == windows_nearby::unavailable(std::string(windows_nearby::kNoLongerFindable)); }))
      << a->status().text;
  a->stop();
  b->stop();
  EXPECT_EQ(a->status().state, State::Off);
}

TEST_F(BluezTest, ReadFailuresAndTheNextRead) {
  // The limit also shows up in the first expected error, where 200 ms is written as 0.2 s. Setting
  // it before make_radio matters, since the options are passed by value.
  options.resolve_limit = 200ms;
  auto radio = make_radio(options);
  const auto service = *windows_nearby::parse_uuid(windows_nearby::kServiceUuid);
  const auto characteristic = *windows_nearby::parse_uuid(windows_nearby::kCharacteristicUuid);
  const std::vector<std::uint8_t> good = {1, 2, 3};
  fake->add_device({.address = 0xC0FFEE0000FF, .value = good});
  // Cases 2 and 5 both end in the same error: one lists the beacon service yet shows a different
  // one once connected, the other does not even list it.
  struct Case {
    ScriptedDevice device;
    std::string error;
  } cases[] = {
      {{.address = 1, .never_resolves = true}, "its services were not known within 0.2 s"},
      {{.address = 2, .serves_beacon = false}, "no Skerrivale service on it after all"},
      {{.address = 3, .value_as_text = true}, "reading the beacon: the value came as \"s\", not bytes"},
      {{.address = 4, .refuses_connect = true}, "connecting: le-connection-abort-by-local"},
      {{.address = 5, .lists_service = false, .serves_beacon = false}, "no Skerrivale service on it after all"},
  };
  for (const auto& c : cases) {
    fake->add_device(c.device);
    auto r = radio->read(c.device.address, service, characteristic);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().to_string(), c.error);
    // A good read after each failure shows that the failed one left nothing behind that blocks the
    // same radio.
    auto then = radio->read(0xC0FFEE0000FF, service, characteristic);
    ASSERT_TRUE(then) << then.error().to_string();
    EXPECT_EQ(*then, good);
  }
  EXPECT_FALSE(radio->read(0xC0FFEE0000FE, service, characteristic));  // not there at all

  // The bus goes in the middle of a read: that read and the next fail, with the ended code.
  options.resolve_limit = 20s;
  // With 20 s to wait, the read is still pending when the bus goes after about 100 ms, so the
  // error comes from the lost bus and not from the limit.
  auto waiting = make_radio(options);
  fake->add_device({.address = 6, .never_resolves = true});
  std::thread cut([&] {
    std::this_thread::sleep_for(100ms);
    bus.reset();
  });
  auto r = waiting->read(6, service, characteristic);
  // The join comes before the assertions, because a failed ASSERT returns at once and destroying a
  // thread that is still joinable ends the process.
  cut.join();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("0xFFFFFFFF"), std::string::npos) << r.error().to_string();
  auto again = waiting->read(0xC0FFEE0000FF, service, characteristic);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().to_string().find("0xFFFFFFFF"), std::string::npos) << again.error().to_string();
}

TEST_F(BluezTest, Refusals) {
  struct Case {
    testing::Refusals refusals;
    std::string state;
  } cases[] = {
      {{.register_advertisement = true},
       "This computer cannot be found over Bluetooth (advertising the beacon service: Failed to register "
       "advertisement). It will still look for others."},
      {{.register_application = true},
       "This computer cannot be found over Bluetooth (registering the beacon service: No object received). It will "
       "still look for others."},
      {{.start_discovery = true}, "Bluetooth could not be started on this computer (starting discovery: Resource Not Ready)."},
  };
  for (const auto& c : cases) {
    // Each call replaces the whole set, so a refusal from the case before does not carry over into
    // this one.
    fake->refuse(c.refusals);
    auto a = beacon();
    Sightings s = kit::Channel<net::Discovered>::bounded(4);
    ASSERT_TRUE(a->start(offer(kKeyA, "Desk"), s.first));
    EXPECT_TRUE(eventually([&] { return a->status() == windows_nearby::unavailable(c.state); })) << a->status().text;
    a->stop();
  }
}

TEST(BluezNoBus, SaysWhyInTheState) {
  auto radio = make_radio({.bus_address = "unix:path=/nonexistent/sk-no-bus"});
  NearbyBeacon a([&] { return radio; });
  Sightings s = kit::Channel<net::Discovered>::bounded(4);
  ASSERT_TRUE(a.start(offer(kKeyA, "Desk"), s.first));
  EXPECT_TRUE(eventually([&] {
    // Only the start of the text is compared, since what follows the path includes the reason for
    // the failed connection.
    return a.status().text.rfind("Bluetooth could not be started on this computer (connecting to unix:path=", 0) == 0;
  })) << a.status().text;
  a.stop();
}

}  // namespace
}  // namespace sk::bluez
