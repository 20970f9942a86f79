#pragma once
// The Bluetooth LE radio as the beacon uses it: serve one readable characteristic and advertise its
// service, watch for others advertising it, read theirs, and let it all go. BlueZ serves it on
// Linux; tests use a fake. Handlers may be called on the radio's own threads.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace sk::windows_nearby {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  // Lower case, hyphenated.
  std::string text() const;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// The advertisement's state as the system reports it.
enum class AdvertisementStatus : std::uint8_t {
  Created = 0,
  Stopped = 1,
  Started = 2,
  Aborted = 3,
  StartedWithoutAllAdvertisementData = 4,
};

// ATT protocol errors a read may be answered with.
inline constexpr std::uint8_t kInvalidOffset = 0x07;
inline constexpr std::uint8_t kUnlikelyError = 0x0E;

// A read's answer: the value from the asked offset on, or a protocol error when `att_error` is not 0.
struct ReadAnswer {
  std::vector<std::uint8_t> value;
  std::uint8_t att_error = 0;
  friend bool operator==(const ReadAnswer&, const ReadAnswer&) = default;
};

struct BeaconService {
  Uuid service;
  Uuid characteristic;
  std::string description;  // the characteristic's user description
};

struct AdvertiseHandlers {
  std::function<ReadAnswer(std::uint32_t offset)> on_read_requested;
  std::function<void(AdvertisementStatus)> on_advertisement_status;
};

// Bluetooth addresses are the 48-bit device address in the low bits.
using ReceivedHandler = std::function<void(std::uint64_t address)>;

class Radio {
 public:
  virtual ~Radio() = default;
  // Serves the characteristic and starts advertising its service. On failure nothing stays up.
  virtual Result<void> advertise(const BeaconService& beacon, AdvertiseHandlers handlers) = 0;
  // Calls the handler for each advertisement that names the service.
  virtual Result<void> watch(const Uuid& service, ReceivedHandler on_received) = 0;
  // The characteristic's whole value on the device at that address; blocks while the radio works.
  virtual Result<std::vector<std::uint8_t>> read(std::uint64_t address, const Uuid& service,
                                                 const Uuid& characteristic) = 0;
  // Stops watching, then advertising, and lets every handler go; a second call does nothing.
  virtual void release() = 0;
};

// Exactly 36 characters, 8-4-4-4-12 hexadecimal digits of either case.
Result<Uuid> parse_uuid(std::string_view text);

// "AA:BB:CC:DD:EE:FF" and back; none for any other text.
std::string address_text(std::uint64_t address);
std::optional<std::uint64_t> parse_address(std::string_view text);

}  // namespace sk::windows_nearby
