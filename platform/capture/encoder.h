#pragma once
// Encoder input and output: puts NV12 pictures into an H.264 encoder, takes the
// compressed frames out, makes every keyframe decodable on its own, measures
// each frame's latency and hands it to the frame sink. Works on any encoder
// behind EncoderTransform: synchronous ones are fed and drained by direct
// calls, asynchronous ones say through events when they want input and when
// output is ready.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/video/coding.h"
#include "core/video/mirror_plan.h"
#include "platform/api/platform.h"
#include "platform/capture/bgra_nv12.h"

namespace sk::capture {

#ifdef _WIN32
inline constexpr std::string_view kCaptureTarget = "skerrivale_platform::windows_capture";
#else
inline constexpr std::string_view kCaptureTarget = "skerrivale_platform::capture";
#endif

// Encoder events of an asynchronous encoder.
inline constexpr int kEventNeedInput = 601;
inline constexpr int kEventHaveOutput = 602;

struct TransformOutput {
  enum class Kind : std::uint8_t { NeedMoreInput, StreamChange, NoSample, Sample };
  Kind kind = Kind::NeedMoreInput;
  std::optional<std::int64_t> time_100ns;  // the sample's time, when it has one
};

// One H.264 encoder: NV12 in on stream 0, Annex B out.
class EncoderTransform {
 public:
  virtual ~EncoderTransform() = default;
  virtual const std::string& name() const = 0;
  // Codec settings (keyframe forcing, mean bit rate); without them both calls below do nothing.
  virtual bool has_codec_settings() const = 0;
  virtual void force_keyframe() = 0;
  virtual void set_mean_bit_rate(std::uint32_t bits_per_second) = 0;
  virtual Result<void> process_input(std::span<const std::uint8_t> nv12, std::int64_t time_100ns,
                                     std::int64_t duration_100ns) = 0;
  // The encoder's own picture, for the next input to be written into in place of a
  // copy; none when it has none. process_frame() then encodes what was written.
  virtual std::optional<Nv12Target> input_frame() { return std::nullopt; }
  virtual Result<void> process_frame(std::int64_t time_100ns, std::int64_t duration_100ns) {
    (void)time_100ns, (void)duration_100ns;
    return Error("the encoder would not take a picture");
  }
  // Writes a sample's bytes into out (cleared first).
  virtual Result<TransformOutput> process_output(std::vector<std::uint8_t>& out) = 0;
  // After a stream change: takes the first output type the encoder offers.
  virtual Result<void> take_offered_output_type() = 0;
  // The stream's parameter sets in Annex B form, as the current output type
  // describes them; empty when it holds none.
  virtual std::vector<std::uint8_t> sequence_header() = 0;
  // Events of an asynchronous encoder.
  virtual bool asynchronous() const { return false; }
  // The next queued event's type, none when no event is queued, or an error.
  virtual Result<std::optional<int>> next_event() { return std::optional<int>(); }
  // End of stream, end of streaming and a flush; failures ignored.
  virtual void end_stream() {}
};

struct PendingInput {
  std::uint32_t time_ms = 0;
  Instant captured_at;
};

class VideoEncoder {
 public:
  VideoEncoder(std::unique_ptr<EncoderTransform> transform, std::uint32_t starting_bit_rate,
               Clock& clock = system_clock());
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  EncoderTransform& transform() { return *transform_; }
  const std::string& name() const { return transform_->name(); }

  // Seconds and nanoseconds since the capture began.
  Result<void> encoder_input(std::span<const std::uint8_t> picture, std::uint64_t seconds,
                             std::uint32_t nanos, std::uint8_t fps, bool force_keyframe,
                             Instant captured_at, const FrameSink& sink);
  // The same for a picture already written into the transform's input_frame().
  Result<void> encoder_input_frame(std::uint64_t seconds, std::uint32_t nanos, std::uint8_t fps,
                                   bool force_keyframe, Instant captured_at, const FrameSink& sink);
  // Handles every event already queued; whether at least one was handled.
  Result<bool> drain_encoder_events(const FrameSink& sink);
  // One output call: whether another may yield more.
  Result<bool> encoder_output(const FrameSink& sink);
  void refresh_parameter_sets();

  std::uint32_t current_bit_rate = 0;
  std::uint32_t starting_bit_rate = 0;

  // For tests and the loop.
  const std::deque<PendingInput>& pending_inputs() const { return pending_inputs_; }
  const std::vector<std::uint8_t>& parameter_sets() const { return parameter_sets_; }
  std::uint32_t need_input() const { return need_input_; }

 private:
  Result<void> input(const std::function<Result<void>(std::int64_t, std::int64_t)>& feed, std::uint64_t seconds,
                     std::uint32_t nanos, std::uint8_t fps, bool force_keyframe, Instant captured_at,
                     const FrameSink& sink);

  std::unique_ptr<EncoderTransform> transform_;
  Clock& clock_;
  std::uint32_t need_input_ = 0;
  std::uint32_t last_input_ms_ = 0;
  std::vector<std::uint8_t> parameter_sets_;
  std::vector<std::uint8_t> pending_parameter_sets_;
  std::deque<PendingInput> pending_inputs_;
  std::vector<std::uint8_t> output_;   // reused for every output call
  bool keyframe_owed_ = false;         // a keyframe went out unusable: force the next picture
  bool warned_bare_keyframe_ = false;
};

// The sample duration in 100 ns units; fps 0 and 1 give one second.
std::int64_t sample_duration(std::uint8_t fps);
// Seconds plus nanoseconds in 100 ns units, saturated.
std::int64_t sample_time(std::uint64_t seconds, std::uint32_t nanos);

}  // namespace sk::capture
