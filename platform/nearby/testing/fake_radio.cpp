#include "platform/nearby/testing/fake_radio.h"

namespace sk::windows_nearby::testing {

Result<void> FakeRadio::advertise(const BeaconService& beacon, AdvertiseHandlers handlers) {
  std::unique_lock lock(mu_);
  if (advertise_error) return *advertise_error;
  beacon_ = beacon;
  adv_ = std::move(handlers);
  auto status = adv_.on_advertisement_status;
  lock.unlock();
  if (status) status(AdvertisementStatus::Started);
  return {};
}

Result<void> FakeRadio::watch(const Uuid&, ReceivedHandler on_received) {
  std::lock_guard lock(mu_);
  if (watch_error) return *watch_error;
  received_ = std::move(on_received);
  return {};
}

Result<std::vector<std::uint8_t>> FakeRadio::read(std::uint64_t address, const Uuid&, const Uuid&) {
  std::unique_lock lock(mu_);
  reads_.push_back(address);
  changed_.notify_all();
  changed_.wait(lock, [&] { return !held_; });
  auto it = values_.find(address);
  if (it == values_.end()) return Error("no Skerrivale service on it after all");
  return it->second;
}

void FakeRadio::release() {
  std::lock_guard lock(mu_);
  ++releases_;
  beacon_.reset();
  adv_ = {};
  received_ = {};
  changed_.notify_all();
}

void FakeRadio::set_value(std::uint64_t address, Result<std::vector<std::uint8_t>> value) {
  std::lock_guard lock(mu_);
  values_.insert_or_assign(address, std::move(value));
}

void FakeRadio::hold_reads(bool held) {
  std::lock_guard lock(mu_);
  held_ = held;
  changed_.notify_all();
}

void FakeRadio::receive(std::uint64_t address) {
  ReceivedHandler h;
  {
    std::lock_guard lock(mu_);
    h = received_;
  }
  if (h) h(address);
}

void FakeRadio::report_status(AdvertisementStatus status) {
  std::function<void(AdvertisementStatus)> h;
  {
    std::lock_guard lock(mu_);
    h = adv_.on_advertisement_status;
  }
  if (h) h(status);
}

std::optional<ReadAnswer> FakeRadio::read_request(std::uint32_t offset) {
  std::function<ReadAnswer(std::uint32_t)> h;
  {
    std::lock_guard lock(mu_);
    h = adv_.on_read_requested;
  }
  if (!h) return std::nullopt;
  return h(offset);
}

std::vector<std::uint64_t> FakeRadio::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

int FakeRadio::releases() const {
  std::lock_guard lock(mu_);
  return releases_;
}

bool FakeRadio::watching() const {
  std::lock_guard lock(mu_);
  return bool(received_);
}

std::optional<BeaconService> FakeRadio::advertised() const {
  std::lock_guard lock(mu_);
  return beacon_;
}

bool FakeRadio::wait_for_reads(std::size_t n) {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, std::chrono::seconds(20), [&] { return reads_.size() >= n || releases_ > 0; });
  return reads_.size() >= n;
}

}  // namespace sk::windows_nearby::testing
