#pragma once
// A radio of the test's own: it keeps the handlers it is given, answers reads from scripted
// values, and records what it was asked.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/nearby/radio.h"

namespace sk::windows_nearby::testing {

class FakeRadio final : public Radio {
 public:
  Result<void> advertise(const BeaconService& beacon, AdvertiseHandlers handlers) override;
  Result<void> watch(const Uuid& service, ReceivedHandler on_received) override;
  Result<std::vector<std::uint8_t>> read(std::uint64_t address, const Uuid& service,
                                         const Uuid& characteristic) override;
  void release() override;

  // Scripting.
  std::optional<Error> advertise_error, watch_error;
  void set_value(std::uint64_t address, Result<std::vector<std::uint8_t>> value);
  // Reads wait while held.
  void hold_reads(bool held);

  // What the system would do.
  void receive(std::uint64_t address);
  void report_status(AdvertisementStatus status);
  std::optional<ReadAnswer> read_request(std::uint32_t offset);

  // What was asked.
  std::vector<std::uint64_t> reads() const;
  int releases() const;
  bool watching() const;
  std::optional<BeaconService> advertised() const;
  // Waits until `n` reads were asked or released; false when it was released first.
  bool wait_for_reads(std::size_t n);

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::optional<BeaconService> beacon_;
  AdvertiseHandlers adv_;
  ReceivedHandler received_;
  std::map<std::uint64_t, Result<std::vector<std::uint8_t>>> values_;
  std::vector<std::uint64_t> reads_;
  bool held_ = false;
  int releases_ = 0;
};

}  // namespace sk::windows_nearby::testing
