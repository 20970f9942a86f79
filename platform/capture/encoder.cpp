/*
 * Each picture passes through input(), which waits for a request if the encoder is asynchronous,
 * notes the capture time in pending_inputs_, feeds the transform and then collects output.
 * encoder_output() turns a sample into a frame, puts parameter sets in front of an IDR that lacks
 * them and matches the sample's time to the noted inputs for the latency. Two values carry over
 * between calls: need_input_ counts unanswered requests, and keyframe_owed_ makes the next picture
 * a keyframe. open_encoder() picks the transform that all this runs on.
 */
#include "platform/capture/encoder.h"

#include <cmath>
#include <limits>
#include <optional>
#include <thread>

#include "core/annex_b/annex_b.h"
#include "core/base/log.h"
#include "core/kit/stages.h"
#include "platform/capture/encoders.h"

namespace sk::capture {
namespace {

constexpr std::size_t kMaxPending = 16;

// Clamps instead of wrapping, so a time past about 49.7 days in milliseconds stays at the maximum
// and never jumps back to zero.
std::uint32_t saturate_u32(std::uint64_t v) {
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : std::uint32_t(v);
}

}  // namespace

std::int64_t sample_duration(std::uint8_t fps) { return 10'000'000 / (fps < 2 ? 1 : fps); }

// The limit is tested before the cast because converting a double of 2^63 or more to int64 is
// undefined. 0 s and 33,000,000 ns give 330,000.
std::int64_t sample_time(std::uint64_t seconds, std::uint32_t nanos) {
  const double t = (double(seconds) + double(nanos) / 1e9) * 1e7;
  if (std::isnan(t)) return 0;
  if (t >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  return std::int64_t(t);
}

VideoEncoder::VideoEncoder(std::unique_ptr<EncoderTransform> transform,
                           std::uint32_t starting_bit_rate, Clock& clock)
    : current_bit_rate(starting_bit_rate),
      starting_bit_rate(starting_bit_rate),
      transform_(std::move(transform)),
      clock_(clock) {
  refresh_parameter_sets();
}

VideoEncoder::~VideoEncoder() {
  if (transform_) transform_->end_stream();
}

// An empty header leaves the known sets in place, so sets learned from the output are not lost.
void VideoEncoder::refresh_parameter_sets() {
  std::vector<std::uint8_t> header = transform_->sequence_header();
  if (!header.empty()) parameter_sets_ = std::move(header);
}

Result<void> VideoEncoder::encoder_input(std::span<const std::uint8_t> picture,
                                         std::uint64_t seconds, std::uint32_t nanos,
                                         std::uint8_t fps, bool force_keyframe,
                                         Instant captured_at, const FrameSink& sink) {
  return input([&](std::int64_t t, std::int64_t d) { return transform_->process_input(picture, t, d); }, seconds,
               nanos, fps, force_keyframe, captured_at, sink);
}

Result<void> VideoEncoder::encoder_input_frame(std::uint64_t seconds, std::uint32_t nanos, std::uint8_t fps,
                                               bool force_keyframe, Instant captured_at, const FrameSink& sink) {
  return input([&](std::int64_t t, std::int64_t d) { return transform_->process_frame(t, d); }, seconds, nanos,
               fps, force_keyframe, captured_at, sink);
}

Result<void> VideoEncoder::input(const std::function<Result<void>(std::int64_t, std::int64_t)>& feed,
                                 std::uint64_t seconds, std::uint32_t nanos, std::uint8_t fps,
                                 bool force_keyframe, Instant captured_at, const FrameSink& sink) {
  // An asynchronous encoder takes a picture only against a request. Frames finished meanwhile
  // reach the sink from inside this wait. A timeout returns before the picture is noted, and an
  // owed keyframe stays owed.
  if (transform_->asynchronous() && need_input_ == 0) {
    const Instant deadline = clock_.now() + std::chrono::seconds(2);
    while (need_input_ == 0) {
      if (clock_.now() > deadline) return Error(name() + " stopped asking for frames");
      SK_TRY(const bool handled, drain_encoder_events(sink));
      if (!handled && need_input_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // One request pays for one picture. The wait above ensures the count is at least 1, so the
  // unsigned value cannot wrap.
  if (transform_->asynchronous()) --need_input_;

  // Must come before the feed, as the request applies to the next picture. Without codec settings
  // the debt stays open.
  if ((force_keyframe || keyframe_owed_) && transform_->has_codec_settings()) {
    transform_->force_keyframe();
    keyframe_owed_ = false;
  }
  const std::uint64_t ms = seconds * 1000 + nanos / 1'000'000;
  last_input_ms_ = saturate_u32(ms);
  // Noted before the feed, because a synchronous encoder's sample comes out within this same call
  // and looks its entry up. Dropping the oldest first keeps the ring at 16.
  if (pending_inputs_.size() > kMaxPending - 1) pending_inputs_.pop_front();
  pending_inputs_.push_back({last_input_ms_, captured_at});

  SK_CHECK(feed(sample_time(seconds, nanos), sample_duration(fps)));

  if (transform_->asynchronous()) {
    SK_CHECK(drain_encoder_events(sink));
    return {};
  }
  for (;;) {
    SK_TRY(const bool more, encoder_output(sink));
    if (!more) return {};
  }
}

// Each have-output event gets one output call, and need-input events add up, so two of them let
// two pictures in without a wait. Other event types are consumed and still count as handled.
Result<bool> VideoEncoder::drain_encoder_events(const FrameSink& sink) {
  if (!transform_->asynchronous()) return false;
  bool first = true, any = false;
  for (;;) {
    auto ev = transform_->next_event();
    if (!ev) return Error("the encoder stopped reporting: " + ev.error().to_string());
    if (!*ev) return any;
    if (first) any = true;
    first = false;
    if (**ev == kEventHaveOutput) {
      SK_CHECK(encoder_output(sink));
    } else if (**ev == kEventNeedInput) {
      ++need_input_;
    }
  }
}

Result<bool> VideoEncoder::encoder_output(const FrameSink& sink) {
  // A failed call carries its own text: the transform knows which step failed.
  SK_TRY(const TransformOutput out, transform_->process_output(output_));
  switch (out.kind) {
    case TransformOutput::Kind::NeedMoreInput:
      return false;
    case TransformOutput::Kind::StreamChange:
      // The new type is taken first, since sequence_header() describes the current one.
      SK_CHECK(transform_->take_offered_output_type());
      refresh_parameter_sets();
      return true;
    case TransformOutput::Kind::NoSample:
      return true;
    case TransformOutput::Kind::Sample:
      break;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(output_.size() + parameter_sets_.size());
  std::uint32_t time_ms = last_input_ms_;
  if (out.time_100ns) time_ms = saturate_u32(std::uint64_t(std::max<std::int64_t>(0, *out.time_100ns)) / 10000);

  const annex_b::KeyframeFacts facts = annex_b::keyframe_facts(output_);
  // A sample without a slice holds no picture: it is kept for the next IDR, no frame goes out and
  // the ring stays untouched.
  if (!facts.has_slice) {
    if (parameter_sets_.empty()) parameter_sets_ = output_;
    pending_parameter_sets_ = output_;
    return true;
  }
  bool keyframe = facts.has_idr;
  if (facts.has_idr && !facts.has_parameter_sets) {
    if (parameter_sets_.empty()) refresh_parameter_sets();
    const std::vector<std::uint8_t>& front =
        pending_parameter_sets_.empty() ? parameter_sets_ : pending_parameter_sets_;
    if (front.empty()) {
      // No decoder can start here: not a keyframe, and the next picture is forced to be one.
      if (!warned_bare_keyframe_)
        log::warn(kCaptureTarget, "a keyframe went out without its parameter sets");
      warned_bare_keyframe_ = true;
      keyframe = false;
      // The frame still goes to the sink, only not marked as a keyframe; input() settles the debt
      // with the next picture.
      keyframe_owed_ = true;
    }
    bytes.insert(bytes.end(), front.begin(), front.end());
  }
  annex_b::copy_without_prefix_nals(bytes, output_);
  // Cleared after any picture, IDR or not, and only once the bytes are copied, because front may
  // refer to this vector.
  pending_parameter_sets_.clear();

  std::optional<std::uint32_t> latency;
  // Counts the leading entries not later than the sample. With 33, 66, 100, 133 and 166 in the
  // ring, a sample at 100 gives 3: latency comes from the third entry, and all three leave,
  // including pictures that gave no sample.
  std::size_t match = 0;
  while (match < pending_inputs_.size() && pending_inputs_[match].time_ms <= time_ms) ++match;
  if (match > 0) {
    const Instant at = pending_inputs_[match - 1].captured_at;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - at).count();
    latency = saturate_u32(std::uint64_t(std::max<std::int64_t>(0, ms)));
    pending_inputs_.erase(pending_inputs_.begin(), pending_inputs_.begin() + std::ptrdiff_t(match));
  }
  video::EncodedFrame frame;
  frame.data = std::move(bytes);
  frame.latency_ms = latency;
  frame.time_ms = time_ms;
  frame.keyframe = keyframe;
  // Tests has_idr, not keyframe, so an IDR without its sets is still not droppable.
  frame.droppable = !facts.has_idr && facts.disposable;
  kit::stages::mark(kit::stages::Stage::ScreenEncoded);
  if (sink) sink(frame);
  return true;
}

// List order is preference: the first candidate that opens wins. If all fail, the last error is
// returned and the earlier ones are only in the debug log.
Result<std::unique_ptr<EncoderTransform>> open_encoder(const EncoderSettings& s,
                                                       const std::vector<EncoderCandidate>& list) {
  std::optional<Error> last;
  for (const EncoderCandidate& c : list) {
    auto e = c.open(s);
    if (e) return std::move(*e);
    log::debug(kCaptureTarget, "not using {}: {}", c.name, e.error());
    last = e.error();
  }
  if (last) return *last;
  return Error("this computer has no H.264 encoder");
}

}  // namespace sk::capture
