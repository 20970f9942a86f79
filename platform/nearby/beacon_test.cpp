// The beacon over a radio of the test's own: the shared record's handlers, the thread's setups
// and reading loop, and the object's states.
#include "platform/nearby/beacon.h"

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "core/nearby/announcement.h"
#include "platform/nearby/testing/fake_radio.h"
#include "platform/nearby/testing/wait.h"

namespace sk::windows_nearby {
namespace {

using namespace std::chrono_literals;
using State = BluetoothState::State;
using testing::FakeRadio;
using testing::eventually;
using testing::next_sighting;
using TimePoint = std::chrono::steady_clock::time_point;

const std::string kId = "50aee15b02ee155b0b522ee234a598a0561f6031b42db810914cbfaa8437dee7";  // a key's text form

// A clock the test moves by hand.
struct ManualClock {
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(1'000'000);
  Clock clock() const {
    return [ms = ms] { return TimePoint(std::chrono::milliseconds(ms->load())); };
  }
  void advance(std::chrono::milliseconds d) { *ms += d.count(); }
};

std::shared_ptr<NearbyShared> record(Clock now = {}) {
  auto [tx, rx] = kit::Channel<net::Discovered>::bounded(64);
  return std::make_shared<NearbyShared>(tx, std::vector<std::uint8_t>{1, 2, 3, 4, 5}, nullptr, std::move(now));
}

TEST(NearbyHandlers, ReadOffsets) {
  auto s = record();
  struct Case {
    std::uint32_t offset;
    ReadAnswer answer;
  } cases[] = {
      {0, {{1, 2, 3, 4, 5}, 0}},
      {3, {{4, 5}, 0}},
      {5, {{}, 0}},
      {6, {{}, kInvalidOffset}},
  };
  for (const auto& c : cases) EXPECT_EQ(on_read_requested(*s, c.offset), c.answer) << c.offset;
}

TEST(NearbyHandlers, ReceivedQueueAndRecentReads) {
  ManualClock clock;
  auto s = record(clock.clock());
  const TimePoint now = clock.clock()();
  s->recent[1] = now - 29s;
  s->recent[2] = now - 30s;
  s->recent[3] = now + 1s;  // cannot be measured: fresh
  for (std::uint64_t a : {1, 2, 3, 2}) on_received(*s, a);
  EXPECT_EQ(std::vector<std::uint64_t>(s->pending.begin(), s->pending.end()), std::vector<std::uint64_t>{2});

  // Ten thousand advertisers: the 16 newest wait, oldest first.
  for (std::uint64_t a = 100; a < 10'100; ++a) on_received(*s, a);
  ASSERT_EQ(s->pending.size(), kMaxPending);
  EXPECT_EQ(s->pending.front(), 10'100 - kMaxPending);
  EXPECT_EQ(s->pending.back(), 10'099u);
}

TEST(NearbyHandlers, AdvertisementStatus) {
  auto s = record();
  std::atomic<bool> began{false};
  const BluetoothState initial = s->state;
  on_advertisement_status(*s, began, AdvertisementStatus::Aborted);
  EXPECT_EQ(s->state, initial);
  on_advertisement_status(*s, began, AdvertisementStatus::Started);
  EXPECT_EQ(s->state.state, State::Ready);
  on_advertisement_status(*s, began, AdvertisementStatus::Stopped);
  EXPECT_EQ(s->state.state, State::Ready);
  on_advertisement_status(*s, began, AdvertisementStatus::Aborted);
  EXPECT_EQ(s->state, unavailable(std::string(kNoLongerFindable)));
}

TEST(NearbyHandlers, ParseUuid) {
  EXPECT_EQ(parse_uuid("022A8FBA-ef6b-4c74-b9f4-2b36b63b7bb3")->text(), "022a8fba-ef6b-4c74-b9f4-2b36b63b7bb3");
  for (std::string_view bad : {"", "022a8fba-ef6b-4c74-b9f4-2b36b63b7bb", "022a8fba-ef6b-4c74-b9f4-2b36b63b7bb3a",
                               "022a8fbaeef6b-4c74-b9f4-2b36b63b7bb3", "022a8fba-ef6b-4c74-b9f4-2b36b63b7bbg"}) {
    auto r = parse_uuid(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(), fmt::format("{} is not a UUID: Invalid argument", bad));
  }
}

TEST(NearbyHandlers, BluetoothAddressText) {
  EXPECT_EQ(address_text(0xC0FFEE000102), "C0:FF:EE:00:01:02");
  EXPECT_EQ(parse_address("c0:ff:ee:00:01:02"), 0xC0FFEE000102u);
  for (std::string_view bad : {"", "C0:FF:EE:00:01", "C0-FF-EE-00-01-02", "C0:FF:EE:00:01:0G"})
    EXPECT_FALSE(parse_address(bad)) << bad;
}

// The object over a fake radio that the test keeps a hold of.
struct BeaconObject : ::testing::Test {
  ManualClock clock;
  std::vector<std::shared_ptr<FakeRadio>> radios;
  std::function<void(FakeRadio&)> script = [](FakeRadio&) {};
  NearbyBeacon beacon{[this] {
                        auto r = std::make_shared<FakeRadio>();
                        script(*r);
                        radios.push_back(r);
                        return r;
                      },
                      clock.clock()};
  std::pair<kit::Sender<net::Discovered>, kit::Receiver<net::Discovered>> channel = kit::Channel<net::Discovered>::bounded(64);

  net::BluetoothOffer offer(std::string name) {
    return {kId, std::move(name), {asio::ip::udp::endpoint(asio::ip::make_address("192.168.1.20"), 51234)}};
  }
  void TearDown() override { beacon.stop(); }
  bool state_is(const BluetoothState& want) {
    return eventually([&] { return beacon.status() == want; });
  }
  // Advertising alone shows Ready; what the radio hears reaches the beacon only once it watches.
  bool ready_and_watching() {
    return state_is({State::Ready, {}}) && eventually([&] { return !radios.empty() && radios.back()->watching(); });
  }
};

std::vector<std::uint8_t> announcement_of(const net::BluetoothOffer& o) {
  return nearby::write_announcement(o.id, o.name, o.addrs);
}

TEST_F(BeaconObject, StartsStopsAndServesTheNewestPayload) {
  EXPECT_EQ(beacon.status(), (BluetoothState{State::Off, std::string(kOffText)}));
  beacon.set_beacon_payload(offer("Nobody"));  // stopped: nothing

  ASSERT_TRUE(beacon.start(offer("Desk"), channel.first));
  ASSERT_TRUE(ready_and_watching());
  FakeRadio& radio = *radios.at(0);
  ASSERT_TRUE(radio.advertised());
  EXPECT_EQ(radio.advertised()->service.text(), kServiceUuid);
  EXPECT_EQ(radio.advertised()->characteristic.text(), kCharacteristicUuid);
  EXPECT_EQ(radio.advertised()->description, "Skerrivale beacon");

  // A second start keeps the first one's payload.
  ASSERT_TRUE(beacon.start(offer("Other"), channel.first));
  EXPECT_EQ(radios.size(), 1u);
  EXPECT_EQ(radio.read_request(0)->value, announcement_of(offer("Desk")));
  beacon.set_beacon_payload(offer("Lamp"));
  EXPECT_EQ(radio.read_request(0)->value, announcement_of(offer("Lamp")));

  radio.report_status(AdvertisementStatus::Aborted);
  EXPECT_EQ(beacon.status(), unavailable(std::string(kNoLongerFindable)));

  beacon.stop();
  EXPECT_EQ(beacon.status().state, State::Off);
  EXPECT_TRUE(eventually([&] { return !radio.watching(); }));
  beacon.stop();

  ASSERT_TRUE(beacon.start(offer("Desk"), channel.first));
  EXPECT_EQ(radios.size(), 2u);
  EXPECT_TRUE(state_is({State::Ready, {}}));
}

TEST_F(BeaconObject, SetupFailures) {
  script = [](FakeRadio& r) { r.advertise_error = Error("no LE advertising here"); };
  ASSERT_TRUE(beacon.start(offer("Desk"), channel.first));
  ASSERT_TRUE(state_is(unavailable(
      "This computer cannot be found over Bluetooth (no LE advertising here). It will still look for others.")));
  FakeRadio& first = *radios.at(0);
  // It still looks for others.
  ASSERT_TRUE(eventually([&] { return first.watching(); }));
  first.set_value(7, announcement_of(offer("Desk")));
  first.receive(7);
  auto got = next_sighting(channel.second);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->id, kId);
  beacon.stop();

  script = [](FakeRadio& r) { r.watch_error = Error("the adapter is gone"); };
  ASSERT_TRUE(beacon.start(offer("Desk"), channel.first));
  EXPECT_TRUE(state_is(unavailable("Bluetooth could not be started on this computer (the adapter is gone).")));
  EXPECT_TRUE(eventually([&] { return radios.at(1)->releases() == 1; }));
  EXPECT_FALSE(radios.at(1)->advertised());
  // The thread has ended; the failure stays and a start does nothing until a stop.
  ASSERT_TRUE(beacon.start(offer("Desk"), channel.first));
  EXPECT_EQ(radios.size(), 2u);
  EXPECT_EQ(beacon.status(), unavailable("Bluetooth could not be started on this computer (the adapter is gone)."));
}

TEST_F(BeaconObject, ReadsEachComputerOnceIn30Seconds) {
  ASSERT_TRUE(beacon.start(offer("Desk"), channel.first));
  ASSERT_TRUE(ready_and_watching());
  FakeRadio& radio = *radios.at(0);
  radio.set_value(1, announcement_of(offer("Otter")));
  radio.set_value(2, announcement_of(offer("Heron")));

  radio.receive(1);
  auto got = next_sighting(channel.second);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, nearby::read_announcement(announcement_of(offer("Otter"))).at(0));
  EXPECT_EQ(got->app_version, "");

  // Within 30 s: not read again, but offered again from the read. Address 2 read after it
  // proves 1 was not queued.
  clock.advance(29'999ms);
  radio.receive(1);
  auto again = next_sighting(channel.second);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->name, "Otter");
  radio.receive(2);
  ASSERT_TRUE(radio.wait_for_reads(2));
  EXPECT_EQ(next_sighting(channel.second)->name, "Heron");
  EXPECT_EQ(radio.reads(), (std::vector<std::uint64_t>{1, 2}));

  clock.advance(1ms);
  radio.receive(1);
  ASSERT_TRUE(radio.wait_for_reads(3));
  EXPECT_EQ(radio.reads().back(), 1u);
}

// Between its reads, a computer that keeps advertising stays a fresh sighting: an advertisement
// 3 s or more after its sightings were last offered offers them again, with no read.
TEST_F(BeaconObject, AComputerStillAdvertisingIsOfferedAgainBetweenReads) {
  ASSERT_TRUE(beacon.start(offer("Desk"), channel.first));
  ASSERT_TRUE(ready_and_watching());
  FakeRadio& radio = *radios.at(0);
  radio.set_value(1, announcement_of(offer("Otter")));
  radio.receive(1);
  ASSERT_EQ(next_sighting(channel.second)->name, "Otter");

  struct Step {
    std::chrono::milliseconds after;
    bool offered;
  };
  for (const Step& s : {Step{2'999ms, false}, Step{1ms, true}, Step{0ms, false}, Step{3'000ms, true}}) {
    clock.advance(s.after);
    radio.receive(1);  // the handler offers before it returns
    auto r = channel.second.try_recv();
    EXPECT_EQ(bool(r), s.offered) << "after " << s.after.count() << " ms more";
    if (r) {
      EXPECT_EQ(r.item->name, "Otter");
    }
  }
  EXPECT_EQ(radio.reads(), (std::vector<std::uint64_t>{1}));
}

// A stop leaves the thread to its own end, so a beacon it was reading can be read after main
// has returned and the statics made since are gone: the reading must not need them.
namespace late_read {
FakeRadio* radio = nullptr;
kit::Receiver<net::Discovered>* sightings = nullptr;
// Registered before the first beacon is read, so it runs after what that read made is destroyed.
void let_the_read_finish() {
  radio->hold_reads(false);
  std::_Exit(next_sighting(*sightings) ? 0 : 3);
}
}  // namespace late_read

TEST_F(BeaconObject, ABeaconReadAfterMainReturnedIsStillRead) {
  EXPECT_EXIT(
      {
        std::atexit(late_read::let_the_read_finish);
        if (!beacon.start(offer("Desk"), channel.first) || !ready_and_watching()) std::_Exit(1);
        FakeRadio& radio = *radios.at(0);
        radio.set_value(1, announcement_of(offer("Otter")));
        radio.set_value(2, announcement_of(offer("Heron")));
        radio.receive(1);
        if (!next_sighting(channel.second)) std::_Exit(2);
        radio.hold_reads(true);
        radio.receive(2);
        if (!radio.wait_for_reads(2)) std::_Exit(2);
        beacon.stop();
        late_read::radio = &radio;
        late_read::sightings = &channel.second;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(BeaconObject, AFullDialLoopDropsTheRestOfABeacon) {
  auto small = kit::Channel<net::Discovered>::bounded(1);
  ASSERT_TRUE(beacon.start(offer("Desk"), small.first));
  ASSERT_TRUE(ready_and_watching());
  FakeRadio& radio = *radios.at(0);
  net::BluetoothOffer three = offer("Desk");
  for (const char* ip : {"10.0.0.1", "10.0.0.2"}) three.addrs.emplace_back(asio::ip::make_address(ip), 1);
  radio.set_value(1, announcement_of(three));
  radio.set_value(2, Error("no Skerrivale service on it after all"));
  radio.set_value(3, announcement_of(three));
  for (std::uint64_t a : {1, 2}) radio.receive(a);
  ASSERT_TRUE(radio.wait_for_reads(2));
  // One of the three went in; the next beacon's are offered again from its first.
  EXPECT_EQ(next_sighting(small.second)->addr.address().to_string(), "10.0.0.1");
  radio.receive(3);
  EXPECT_EQ(next_sighting(small.second)->addr.address().to_string(), "10.0.0.1");
}

TEST_F(BeaconObject, StopDuringAReadEndsAfterIt) {
  ASSERT_TRUE(beacon.start(offer("Desk"), channel.first));
  ASSERT_TRUE(ready_and_watching());
  auto radio = radios.at(0);
  radio->set_value(1, announcement_of(offer("Otter")));
  radio->hold_reads(true);
  radio->receive(1);
  ASSERT_TRUE(radio->wait_for_reads(1));
  beacon.stop();
  EXPECT_EQ(beacon.status().state, State::Off);
  EXPECT_EQ(radio->releases(), 1);
  radio->hold_reads(false);
  // The thread ends after the read and lets go of the radio; the record goes with it.
  EXPECT_TRUE(eventually([&] { return radio.use_count() == 2; }));
}

}  // namespace
}  // namespace sk::windows_nearby
