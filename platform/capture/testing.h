#pragma once
// Fakes of the capture's parts for tests: a scripted encoder and byte patterns.

#include <deque>
#include <functional>
#include <vector>

#include "platform/capture/encoder.h"

namespace sk::capture::testing {

inline const std::vector<std::uint8_t> kSps{0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1f};
inline const std::vector<std::uint8_t> kPps{0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80};
inline const std::vector<std::uint8_t> kIdr{0, 0, 0, 1, 0x65, 0x88, 0x84};
inline const std::vector<std::uint8_t> kRef{0, 0, 0, 1, 0x41, 0x9a, 0x02};
inline const std::vector<std::uint8_t> kNonRef{0, 0, 0, 1, 0x01, 0x9a, 0x03};

inline std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// What a scripted encoder did with each picture.
struct FakeInput {
  std::int64_t time_100ns = 0;
  std::int64_t duration = 0;
  bool forced = false;
  std::uint32_t bit_rate = 0;
};

// Outputs come from a queue filled by the test, or, when `answer` is set, one
// per picture from it.
class FakeTransform final : public EncoderTransform {
 public:
  struct Out {
    std::vector<std::uint8_t> bytes;
    std::optional<std::int64_t> time;
  };
  std::string label = "Fake";
  bool codec_settings = true;
  bool async = false;
  std::vector<std::uint8_t> header;
  std::deque<Out> outputs;
  std::optional<std::string> output_failure;  // the next output call fails with it
  std::deque<int> events;
  std::function<Out(const FakeInput&)> answer;
  std::function<void()> on_event_poll;
  std::vector<FakeInput>* record = nullptr;
  bool forced = false;
  std::uint32_t bit_rate = 0;

  const std::string& name() const override { return label; }
  bool has_codec_settings() const override { return codec_settings; }
  void force_keyframe() override { forced = true; }
  void set_mean_bit_rate(std::uint32_t b) override { bit_rate = b; }
  Result<void> process_input(std::span<const std::uint8_t>, std::int64_t t,
                             std::int64_t d) override {
    FakeInput in{t, d, forced, bit_rate};
    forced = false;
    if (record) record->push_back(in);
    if (answer) outputs.push_back(answer(in));
    return {};
  }
  Result<TransformOutput> process_output(std::vector<std::uint8_t>& out) override {
    if (output_failure) return Error(*std::exchange(output_failure, std::nullopt));
    if (outputs.empty()) return TransformOutput{TransformOutput::Kind::NeedMoreInput, {}};
    out = outputs.front().bytes;
    const auto t = outputs.front().time;
    outputs.pop_front();
    return TransformOutput{TransformOutput::Kind::Sample, t};
  }
  Result<void> take_offered_output_type() override { return {}; }
  std::vector<std::uint8_t> sequence_header() override { return header; }
  bool asynchronous() const override { return async; }
  Result<std::optional<int>> next_event() override {
    if (on_event_poll) on_event_poll();
    if (events.empty()) return std::optional<int>();
    const int e = events.front();
    events.pop_front();
    return std::optional<int>(e);
  }
};

}  // namespace sk::capture::testing
