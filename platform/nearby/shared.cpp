#include "platform/nearby/shared.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/base/encoding.h"
#include "core/base/log.h"

namespace sk::windows_nearby {

namespace {
// The digits of a text with separators at fixed places, in lower case; none when a separator is
// missing or stands elsewhere, or when a digit is not hexadecimal.
std::optional<encoding::Bytes> digits_between(std::string_view text, char separator, std::initializer_list<std::size_t> at) {
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool place = std::find(at.begin(), at.end(), i) != at.end();
    if (place != (text[i] == separator)) return std::nullopt;
    if (!place) digits += char(std::tolower(static_cast<unsigned char>(text[i])));
  }
  return encoding::from_hex_lower(digits);
}
}  // namespace

std::string Uuid::text() const {
  const std::string hex = encoding::hex_lower(bytes);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

std::string address_text(std::uint64_t address) {
  std::string out;
  for (int shift = 40; shift >= 0; shift -= 8) {
    if (!out.empty()) out += ':';
    out += fmt::format("{:02X}", (address >> shift) & 0xFF);
  }
  return out;
}

std::optional<std::uint64_t> parse_address(std::string_view text) {
  if (text.size() != 17) return std::nullopt;
  auto bytes = digits_between(text, ':', {2, 5, 8, 11, 14});
  if (!bytes || bytes->size() != 6) return std::nullopt;
  std::uint64_t out = 0;
  for (auto b : *bytes) out = (out << 8) | b;
  return out;
}

Result<Uuid> parse_uuid(std::string_view text) {
  auto bytes = text.size() == 36 ? digits_between(text, '-', {8, 13, 18, 23}) : std::nullopt;
  if (!bytes || bytes->size() != 16) return Error::format("{} is not a UUID: {}", text, std::strerror(EINVAL));
  Uuid out;
  std::copy(bytes->begin(), bytes->end(), out.bytes.begin());
  return out;
}

NearbyShared::NearbyShared(kit::Sender<net::Discovered> sightings_, std::vector<std::uint8_t> payload_,
                           std::shared_ptr<Radio> radio_, Clock now_)
    : sightings(std::move(sightings_)),
      now(now_ ? std::move(now_) : Clock([] { return std::chrono::steady_clock::now(); })),
      payload(std::move(payload_)),
      state(unavailable(std::string(kNotYet))),
      radio(std::move(radio_)) {}

BluetoothState unavailable(std::string text) { return {BluetoothState::State::Unavailable, std::move(text)}; }

void set_state(NearbyShared& shared, BluetoothState state) {
  if (state.state == BluetoothState::State::Off) state.text = std::string(kOffText);
  if (state.state == BluetoothState::State::Ready) state.text.clear();
  std::lock_guard lock(shared.state_mu);
  if (shared.state == state) return;
  if (state.state == BluetoothState::State::Ready)
    log::info(kTarget, "Bluetooth: ready");
  else
    log::info(kTarget, "Bluetooth: {}", state.text);
  shared.state = std::move(state);
}

void release_radio_objects(NearbyShared& shared) {
  auto& o = shared.objects;
  if (!o.watching && !o.advertising) return;
  o = {};
  if (shared.radio) shared.radio->release();
}

void offer_sightings(NearbyShared& shared, std::vector<net::Discovered> found) {
  for (auto& d : found) {
    if (!shared.sightings.try_send(std::move(d))) {
      log::debug(kTarget, "a sighting was dropped: the dial loop is behind");
      return;
    }
  }
}

void on_received(NearbyShared& shared, std::uint64_t address) {
  std::vector<net::Discovered> again;
  {
    std::lock_guard lock(shared.queue_mu);
    const auto now = shared.now();
    // A stored time after now cannot be measured, and counts as fresh.
    auto fresh = [&](std::chrono::steady_clock::time_point t, auto limit) { return t > now || now - t < limit; };
    if (auto it = shared.recent.find(address); it != shared.recent.end() && fresh(it->second, kReadAgainAfter)) {
      // Not read again yet, but heard: what its last read found still holds. Offered again, it
      // does not drop from the list long before its next read.
      auto last = shared.last_read.find(address);
      if (last == shared.last_read.end() || fresh(last->second.offered, kOfferAgainAfter)) return;
      last->second.offered = now;
      again = last->second.sightings;
    } else {
      if (std::find(shared.pending.begin(), shared.pending.end(), address) != shared.pending.end()) return;
      if (shared.pending.size() >= kMaxPending) shared.pending.pop_front();
      shared.pending.push_back(address);
      shared.wake.notify_one();
      return;
    }
  }
  offer_sightings(shared, std::move(again));
}

void on_advertisement_status(NearbyShared& shared, std::atomic<bool>& advertising_began, AdvertisementStatus status) {
  switch (status) {
    case AdvertisementStatus::Started:
    case AdvertisementStatus::StartedWithoutAllAdvertisementData:
      advertising_began = true;
      set_state(shared, {BluetoothState::State::Ready, {}});
      break;
    case AdvertisementStatus::Aborted:
      if (advertising_began) set_state(shared, unavailable(std::string(kNoLongerFindable)));
      break;
    default: break;
  }
}

ReadAnswer on_read_requested(NearbyShared& shared, std::uint32_t offset) {
  std::vector<std::uint8_t> bytes;
  {
    std::lock_guard lock(shared.payload_mu);
    bytes = shared.payload;
  }
  if (offset > bytes.size()) return {{}, kInvalidOffset};
  bytes.erase(bytes.begin(), bytes.begin() + offset);
  return {std::move(bytes), 0};
}

}  // namespace sk::windows_nearby
