#pragma once
// The pieces of a link test that both sides share: counting what arrives on a
// stream, the progress record the counting side sends, the statistics of round
// trips and rates, and the one-line summary of a result.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/quic/connection.h"
#include "core/status/parts.h"

namespace sk::probe {

inline constexpr std::chrono::seconds kFirstByteWait{10};
inline constexpr std::chrono::milliseconds kSampleSpacing{250};
inline constexpr std::chrono::milliseconds kLongestTest{10'000};
inline constexpr std::uint64_t kRelayedByteCap = 8'388'608;
inline constexpr std::size_t kPiece = 65'536;

// One progress report: bytes counted and whole ms from the first arriving byte.
struct Tally {
  std::uint64_t bytes = 0;
  std::uint64_t ms = 0;
  bool done = false;
  friend bool operator==(const Tally&, const Tally&) = default;
};
std::string encode_tally(const Tally& t);
// The object form in any member order (others ignored), or the array form.
Result<Tally> tally_from_content(std::string_view text);

struct Sample {
  std::uint64_t ms = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const Sample&, const Sample&) = default;
};

// The state of one measured receive.
struct ReceiveMeter {
  ReceiveMeter(Duration measuring, std::uint64_t limit, Clock& clock)
      : measuring(measuring), limit(limit), last_sample(clock.now()) {}
  Duration measuring;
  std::uint64_t limit;
  std::uint64_t bytes = 0;
  std::optional<Instant> first_byte;
  Instant last_sample;
  std::vector<Sample> samples;
};

enum class Step : std::uint8_t { Counted, Sampled, Finished };

// Waits for the next piece within the meter's time rule and counts it.
asio::awaitable<Result<Step>> receive_step(ReceiveMeter& meter, quic::RecvStream& rx, Clock& clock);

// Appends the closing sample (ms from the first byte to now, the bytes counted) unless no byte
// came or it repeats the newest one; the samples.
const std::vector<Sample>& final_sample(ReceiveMeter& meter, Clock& clock);

// The rate of a sample list, leaving out its first quarter; all zero for none.
ui::Rate rate_of_samples(std::span<const Sample> samples);

std::optional<ui::Latency> round_trip_stats(std::span<const Duration> round_trips);

// "2.5 Mbit/s", "48 Mbit/s", "1000 kbit/s".
std::string rate_text(double bits_per_sec);
// The present results of a test, joined by ", ".
std::string summary_text(const ui::LinkTest& outcome);

}  // namespace sk::probe
