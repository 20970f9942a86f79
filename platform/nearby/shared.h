#pragma once
// What the beacon object, its thread and the radio's handlers share for one start.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/kit/channel.h"
#include "core/net/events.h"
#include "platform/api/platform.h"
#include "platform/nearby/radio.h"

namespace sk::windows_nearby {

inline constexpr std::string_view kTarget = "skerrivale_platform::windows_nearby";
inline constexpr std::size_t kMaxPending = 16;
inline constexpr auto kReadAgainAfter = std::chrono::seconds(30);
// Between reads, how often a computer still advertising is offered again from its last read:
// well inside the 10 s a sighting stays listed without being heard again.
inline constexpr auto kOfferAgainAfter = std::chrono::seconds(3);

using BluetoothState = BeaconStatus;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::string_view kNotYet = "The Bluetooth radio has not said anything yet.";
inline constexpr std::string_view kOffText = "Switched off in settings.";
inline constexpr std::string_view kNoLongerFindable =
    "This computer is no longer findable over Bluetooth. The radio may have been switched off.";

struct NearbyShared {
  NearbyShared(kit::Sender<net::Discovered> sightings, std::vector<std::uint8_t> payload,
               std::shared_ptr<Radio> radio, Clock now);

  const kit::Sender<net::Discovered> sightings;
  const Clock now;

  std::mutex payload_mu;
  std::vector<std::uint8_t> payload;

  std::mutex state_mu;
  BluetoothState state;

  // Lock order: none of these is held while another is taken.
  std::mutex queue_mu;  // pending, recent, last_read and wake
  std::deque<std::uint64_t> pending;
  std::map<std::uint64_t, std::chrono::steady_clock::time_point> recent;
  // What the last read of an address in `recent` found, and when it was last offered.
  struct LastRead {
    std::vector<net::Discovered> sightings;
    std::chrono::steady_clock::time_point offered;
  };
  std::map<std::uint64_t, LastRead> last_read;
  std::condition_variable wake;

  // What of the radio is up: advertising and watching. The radio itself is let go with the record.
  struct Objects {
    bool advertising = false;
    bool watching = false;
  };
  std::mutex radio_mu;
  Objects objects;
  const std::shared_ptr<Radio> radio;

  std::atomic<bool> stopping{false};
};

// Replaces the state when it differs, and logs the change under the state's lock.
void set_state(NearbyShared& shared, BluetoothState state);
BluetoothState unavailable(std::string text);

// Stops watching and advertising; the caller holds `radio_mu`.
void release_radio_objects(NearbyShared& shared);

// Offers each sighting without waiting; the rest are dropped once the dial loop refuses one.
void offer_sightings(NearbyShared& shared, std::vector<net::Discovered> found);

// The radio's handlers, as the thread registers them.
void on_received(NearbyShared& shared, std::uint64_t address);
void on_advertisement_status(NearbyShared& shared, std::atomic<bool>& advertising_began,
                             AdvertisementStatus status);
ReadAnswer on_read_requested(NearbyShared& shared, std::uint32_t offset);

}  // namespace sk::windows_nearby
