// A beacon is only a hint: a beacon that names a paired computer at another computer's address
// leads to a dial that fails the key check, and the paired computer stays unconnected. Real
// endpoints, in a network namespace of the test's own; the radio is the test's.
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/discovery/testing.h"
#include "core/endpoint/tasks.h"
#include "core/kit/kit.h"
#include "core/nearby/announcement.h"
#include "core/quic/test_util.h"
#include "platform/nearby/beacon.h"
#include "platform/nearby/testing/fake_radio.h"
#include "platform/nearby/testing/wait.h"

namespace sk::windows_nearby {
namespace {

using namespace std::chrono_literals;
using namespace sk::net;

using testing::eventually;

struct Computer {
  quic::SecretKey seed = quic::testing::make_seed();
  std::string id = quic::key_to_hex(quic::public_key_of(seed));
  EndpointOptions opts;
  SharedNet net;
  kit::Receiver<NetEvent> events;
  std::optional<kit::Task> task;

  explicit Computer(std::string name) {
    DeviceInfo d;
    d.id = id;
    d.name = std::move(name);
    opts = make_endpoint_options(seed, d);
    auto [tx, rx] = kit::Channel<NetEvent>::unbounded();
    events = std::move(rx);
    net = new_net_state(quic::public_key_of(seed), std::nullopt, std::move(tx));
  }
  void start(kit::Runtime& rt) { task = kit::spawn(rt.executor(), run_endpoint_tasks(opts, net)); }
  std::uint16_t port() {
    while (auto e = events.recv())
      if (auto* b = std::get_if<event::EndpointBound>(&*e)) return b->port;
    return 0;
  }
};

TEST(BeaconDial, AnImpostorsAddressFailsTheKeyCheck) {
  if (auto why = discovery::testing::enter_private_network(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(std::system("ip addr add 10.76.0.1/24 dev lo"), 0);
  log::Capture logs("debug");
  auto rt = kit::Runtime::start("beacon-dial", 2).value();

  Computer a("A"), b("B"), c("C");
  // Of two paired computers only the one with the smaller id dials.
  while (!(a.id < b.id)) b = Computer("B");
  a.opts.paired->write([&](PairedMap& m) { m[b.id] = Paired{"B"}; });
  std::shared_ptr<testing::FakeRadio> radio = std::make_shared<testing::FakeRadio>();
  auto beacon = std::make_shared<NearbyBeacon>([radio] { return radio; });
  a.opts.bluetooth = beacon;
  c.start(*rt);
  const std::uint16_t c_port = c.port();
  ASSERT_NE(c_port, 0);
  a.start(*rt);
  ASSERT_NE(a.port(), 0);

  ASSERT_TRUE(eventually([&] { return radio->watching(); }));
  const asio::ip::udp::endpoint c_addr(asio::ip::make_address("10.76.0.1"), c_port);
  radio->set_value(1, nearby::write_announcement(b.id, "B", {c_addr}));
  radio->receive(1);

  const std::string refusal = "the other side's key is " + c.id + ", not the one expected";
  ASSERT_TRUE(eventually([&] { return logs.contains(refusal); })) << logs.text();
  EXPECT_FALSE(is_connected(*a.net, b.id));
  while (auto e = a.events.try_recv()) {
    if (!e.item) break;
    if (auto* k = std::get_if<event::Connected>(&*e.item)) {
      EXPECT_NE(k->device.id, b.id);
    }
  }
  // Nobody listens any more: the endpoints close at their next tick, the beacon with them.
  for (Computer* x : {&a, &c}) x->events = {};
  for (Computer* x : {&a, &c}) {
    EXPECT_TRUE(eventually([&] { return x->task->finished(); }));
    x->net->roster_signal.with([](auto& s) { s.reset(); });
  }
  EXPECT_TRUE(eventually([&] { return beacon->status().state == BluetoothState::State::Off; }));
}

}  // namespace
}  // namespace sk::windows_nearby
