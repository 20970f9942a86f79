#include "core/probe/meter.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/json/codec.h"
#include "core/json/record.h"
#include "core/net/sessions/race.h"

namespace sk::probe {

namespace {
constexpr std::size_t kLargestRead = 4 * 1024 * 1024;

std::uint64_t whole_ms(Duration d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}
}  // namespace

const json::Record<Tally>& json_record(const Tally*) {
  static const json::Record<Tally> r("struct Tally", {
      json::field<&Tally::bytes>("bytes"),
      json::field<&Tally::ms>("ms"),
      json::field<&Tally::done>("done"),
  });
  return r;
}

std::string encode_tally(const Tally& t) { return json::to_string(t); }
Result<Tally> tally_from_content(std::string_view text) { return json::parse<Tally>(text); }

asio::awaitable<Result<Step>> receive_step(ReceiveMeter& m, quic::RecvStream& rx, Clock& clock) {
  Instant until;
  if (!m.first_byte) {
    until = clock.now() + kFirstByteWait;
  } else {
    until = *m.first_byte + m.measuring;
    if (until <= clock.now()) co_return Step::Finished;
  }
  auto read = rx.read_chunk(kLargestRead);
  auto got = co_await net::within(clock, until, std::move(read), [&rx] { rx.stop(0); });
  if (!got) {
    if (!m.first_byte) co_return Error("Nothing arrived.");
    co_return Step::Finished;
  }
  if (!got->ok()) {
    if (!m.first_byte) co_return Error(got->error().to_string());
    co_return Step::Finished;
  }
  const auto& piece = got->value();
  if (!piece) co_return Step::Finished;
  const Instant now = clock.now();
  if (!m.first_byte) m.first_byte = now;
  m.bytes += piece->size();
  if (m.bytes >= m.limit) co_return Step::Finished;
  if (!m.samples.empty() && !(now >= m.last_sample && now - m.last_sample >= kSampleSpacing)) co_return Step::Counted;
  m.samples.push_back(Sample{whole_ms(now - *m.first_byte), m.bytes});
  m.last_sample = now;
  co_return Step::Sampled;
}

const std::vector<Sample>& final_sample(ReceiveMeter& m, Clock& clock) {
  if (m.first_byte) {
    Sample last{whole_ms(clock.now() - *m.first_byte), m.bytes};
    if (m.samples.empty() || m.samples.back() != last) m.samples.push_back(last);
  }
  return m.samples;
}

ui::Rate rate_of_samples(std::span<const Sample> samples) {
  ui::Rate r;
  if (samples.empty()) return r;
  const Sample last = samples.back();
  const Sample* base = &samples.front();
  for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
    if (it->ms <= last.ms / 4) {
      base = &*it;
      break;
    }
  }
  std::uint64_t elapsed = last.ms, counted = last.bytes;
  if (base->ms < last.ms) {
    elapsed = last.ms - base->ms;
    counted = last.bytes > base->bytes ? last.bytes - base->bytes : 0;
  }
  r.bits_per_sec = elapsed == 0 ? 0.0 : static_cast<double>(counted) * 8.0 * 1000.0 / static_cast<double>(elapsed);
  r.bytes = last.bytes;
  r.ms = last.ms;
  return r;
}

std::optional<ui::Latency> round_trip_stats(std::span<const Duration> round_trips) {
  if (round_trips.empty()) return std::nullopt;
  std::vector<double> ms;
  ms.reserve(round_trips.size());
  for (Duration d : round_trips) ms.push_back(std::chrono::duration<double, std::milli>(d).count());
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  ui::Latency l;
  l.min_ms = sorted.front();
  l.max_ms = sorted.back();
  l.median_ms = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
  if (n > 1) {
    double sum = 0;
    for (std::size_t i = 1; i < n; ++i) sum += std::fabs(ms[i] - ms[i - 1]);
    l.jitter_ms = sum / static_cast<double>(n - 1);
  }
  l.samples = static_cast<decltype(l.samples)>(n);
  return l;
}

std::string rate_text(double bps) {
  double v = bps / 1000.0;
  std::string_view unit = "kbit/s";
  if (bps >= 1e9) {
    v = bps / 1e9;
    unit = "Gbit/s";
  } else if (bps >= 1e6) {
    v = bps / 1e6;
    unit = "Mbit/s";
  }
  return v < 10 ? fmt::format("{:.1f} {}", v, unit) : fmt::format("{:.0f} {}", v, unit);
}

std::string summary_text(const ui::LinkTest& o) {
  std::vector<std::string> parts;
  if (o.latency) parts.push_back(fmt::format("rtt {:.1f} ms (jitter {:.1f})", o.latency->median_ms, o.latency->jitter_ms));
  if (o.download) parts.push_back("down " + rate_text(o.download->bits_per_sec));
  if (o.upload) parts.push_back("up " + rate_text(o.upload->bits_per_sec));
  if (o.loss) parts.push_back(fmt::format("loss {:.2f}%", *o.loss * 100.0));
  if (o.error) parts.push_back("failed: " + *o.error);
  return fmt::format("{}", fmt::join(parts, ", "));
}

}  // namespace sk::probe
