/*
 * Runs the Bluetooth beacon on one thread per start, tied to its owner through a shared record.
 * start() builds the record and spawns nearby_main, which advertises, watches, then takes
 * addresses off the record's queue, reads them and offers the announcements found. The radio's
 * handlers work on the same record. stop() takes the record from the object, marks it stopping and
 * releases the radio without waiting for the thread, which holds its own reference.
 */
#include "platform/nearby/beacon.h"

#include "core/base/log.h"
#include "core/nearby/announcement.h"

namespace sk::windows_nearby {

namespace {

constexpr auto kIdleLook = std::chrono::milliseconds(500);

// Parsed anew on each call and kept in no static, because a detached thread may still be reading a
// beacon after main has returned and statics are destroyed.
Result<BeaconService> beacon_service() {
  auto service = parse_uuid(kServiceUuid);
  if (!service) return service.error();
  auto characteristic = parse_uuid(kCharacteristicUuid);
  if (!characteristic) return characteristic.error();
  return BeaconService{*service, *characteristic, std::string(kDescription)};
}

Result<void> advertise(const std::shared_ptr<NearbyShared>& shared) {
  auto beacon = beacon_service();
  if (!beacon) return beacon.error();
  // Remembers for this one advertisement whether it ever started: an abort before that leaves the
  // state alone, an abort after it reports that the computer can no longer be found.
  auto began = std::make_shared<std::atomic<bool>>(false);
  AdvertiseHandlers handlers{
      [shared](std::uint32_t offset) { return on_read_requested(*shared, offset); },
      [shared, began](AdvertisementStatus s) { on_advertisement_status(*shared, *began, s); }};
  return shared->radio->advertise(*beacon, std::move(handlers));
}

Result<void> watch(const std::shared_ptr<NearbyShared>& shared) {
  auto service = parse_uuid(kServiceUuid);
  if (!service) return service.error();
  return shared->radio->watch(*service, [shared](std::uint64_t address) { on_received(*shared, address); });
}

void release_under_lock(NearbyShared& shared) {
  std::lock_guard lock(shared.radio_mu);
  release_radio_objects(shared);
}

}  // namespace

Result<std::vector<std::uint8_t>> read_beacon(Radio& radio, std::uint64_t address) {
  auto beacon = beacon_service();
  if (!beacon) return beacon.error();
  return radio.read(address, beacon->service, beacon->characteristic);
}

void nearby_main(std::shared_ptr<NearbyShared> shared) {
  bool advertised = false;
  if (auto up = advertise(shared); !up) {
    log::warn(kTarget, "Bluetooth: this computer is not being advertised: {}", up.error().to_string());
    set_state(*shared, unavailable(fmt::format(
                           "This computer cannot be found over Bluetooth ({}). It will still look for others.",
                           up.error().to_string())));
  } else {
    std::lock_guard lock(shared->radio_mu);
    shared->objects.advertising = true;
    advertised = true;
  }
  if (auto up = watch(shared); !up) {
    log::warn(kTarget, "Bluetooth: nothing is being looked for: {}", up.error().to_string());
    set_state(*shared,
              unavailable(fmt::format("Bluetooth could not be started on this computer ({}).", up.error().to_string())));
    release_under_lock(*shared);
    return;
  }
  {
    std::lock_guard lock(shared->radio_mu);
    shared->objects.watching = true;
  }
  // After a failed advertisement the state keeps the message set above, although watching works.
  if (advertised) set_state(*shared, {BluetoothState::State::Ready, {}});

  for (;;) {
    std::uint64_t address = 0;
    {
      std::unique_lock lock(shared->queue_mu);
      while (!shared->stopping && shared->pending.empty()) shared->wake.wait_for(lock, kIdleLook);
      if (shared->stopping) break;
      address = shared->pending.front();
      shared->pending.pop_front();
      const auto now = shared->now();
      // With kReadAgainAfter at 30 s, an address stamped 29,999 ms ago stays and one stamped
      // 30,000 ms ago goes. A time later than now cannot be measured and counts as fresh.
      std::erase_if(shared->recent, [&](const auto& e) { return e.second <= now && now - e.second >= kReadAgainAfter; });
      std::erase_if(shared->last_read, [&](const auto& e) { return !shared->recent.count(e.first); });
      // Stamped before the read, so a beacon that fails to answer is also left alone for the full
      // interval. Its old sightings go too, so they are not offered while the new read is under
      // way.
      shared->recent[address] = now;
      shared->last_read.erase(address);
    }
    // Done without queue_mu, since a read can take long and stop() needs that lock meanwhile.
    auto bytes = read_beacon(*shared->radio, address);
    if (!bytes) {
      log::debug(kTarget, "Bluetooth: a beacon could not be read: {}", bytes.error().to_string());
      continue;
    }
    auto found = nearby::read_announcement(*bytes);
    {
      std::lock_guard lock(shared->queue_mu);
      if (!found.empty()) shared->last_read[address] = {found, shared->now()};
    }
    offer_sightings(*shared, std::move(found));
  }
  // Also catches radio objects set up after a stop() that came during the setup, whose own release
  // was too early for them.
  release_under_lock(*shared);
}

NearbyBeacon::NearbyBeacon(RadioMaker make_radio, Clock now) : make_radio_(std::move(make_radio)), now_(std::move(now)) {}

BeaconStatus NearbyBeacon::status() const {
  std::lock_guard lock(shared_mu_);
  if (!shared_) return {BluetoothState::State::Off, std::string(kOffText)};
  std::lock_guard state_lock(shared_->state_mu);
  return shared_->state;
}

Result<void> NearbyBeacon::start(net::BluetoothOffer offer, kit::Sender<net::Discovered> sightings) {
  std::lock_guard lock(shared_mu_);
  // Also true after nearby_main gave up on a failed watch: the record stays, so its message
  // remains visible and a new start needs a stop() first.
  if (shared_) return {};
  auto payload = nearby::write_announcement(offer.id, offer.name, offer.addrs);
  shared_ = std::make_shared<NearbyShared>(std::move(sightings), std::move(payload), make_radio_(), now_);
  auto thread = Thread::spawn("skerrivale-bluetooth", [s = shared_]() mutable { nearby_main(std::move(s)); });
  if (!thread) {
    shared_.reset();
    return thread.error();
  }
  std::lock_guard thread_lock(thread_mu_);
  thread_ = std::move(*thread);  // an earlier thread runs on to its own end
  return {};
}

void NearbyBeacon::set_beacon_payload(net::BluetoothOffer offer) {
  std::lock_guard lock(shared_mu_);
  if (!shared_) return;
  auto payload = nearby::write_announcement(offer.id, offer.name, offer.addrs);
  std::lock_guard payload_lock(shared_->payload_mu);
  shared_->payload = std::move(payload);
}

void NearbyBeacon::stop() {
  std::shared_ptr<NearbyShared> was;
  {
    std::lock_guard lock(shared_mu_);
    was = std::move(shared_);
    shared_.reset();
  }
  if (was) {
    {
      // Under the queue's lock, so a loop between its look and its wait cannot miss the wake.
      std::lock_guard lock(was->queue_mu);
      was->stopping = true;
    }
    release_under_lock(*was);
    was->wake.notify_all();
    set_state(*was, {BluetoothState::State::Off, {}});
  }
  std::lock_guard lock(thread_mu_);
  // Detached, not joined: joining would hold the caller until a read in progress ends.
  if (thread_.joinable()) thread_.detach();
}

}  // namespace sk::windows_nearby
