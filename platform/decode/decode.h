#pragma once
// Decoding watched screens: H.264 and H.265 through libavcodec (low delay, no
// frame threads) into pictures that hold the decoder's own planes; the frame feed with its time stamps
// and the process-wide fall-back to software; the choice of decoder and the
// probes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/video/coding.h"

namespace sk::decode {

#ifdef _WIN32
inline constexpr std::string_view kDecodeTarget = "skerrivale_platform::windows_decode";
#else
inline constexpr std::string_view kDecodeTarget = "skerrivale_platform::decode";
#endif
// Every frame lasts a thirtieth of a second, in 100 ns units.
inline constexpr std::int64_t kFrameDuration = 333333;

// A frame the decoder engine refused, with the engine's reason.
inline Error refused_frame(std::string_view why) {
  return Error("the decoder would not take a frame (" + std::string(why) + ")");
}

// One decoder engine, fed by Decoder below.
class DecoderTransform {
 public:
  enum class Input : std::uint8_t { Accepted, NotAccepting };
  virtual ~DecoderTransform() = default;
  virtual bool on_graphics_card() const = 0;
  // Errors are whole sentences: a frame the engine itself refused comes as
  // refused_frame, a frame that could not be made carries its own words.
  virtual Result<Input> process_input(std::span<const std::uint8_t> frame, std::int64_t time,
                                      std::int64_t duration) = 0;
  // Takes at most one picture out: whether it took one, or an error.
  virtual Result<bool> take_output(std::vector<video::DecodedPicture>& out) = 0;
};

class Decoder final : public video::VideoDecoder {
 public:
  explicit Decoder(std::unique_ptr<DecoderTransform> t) : t_(std::move(t)) {}
  Result<std::vector<video::DecodedPicture>> feed(std::span<const std::uint8_t> frame) override;
  std::uint64_t frames_fed() const { return frames_fed_; }

 private:
  Result<std::vector<video::DecodedPicture>> feed_inner(std::span<const std::uint8_t> frame);
  std::unique_ptr<DecoderTransform> t_;
  std::uint64_t frames_fed_ = 0;
};

// Set for the process by the first failure of a decoder on the graphics card.
bool hardware_decoding_failed();
// Sets it; logs the fall-back the first time.
void note_hardware_failure();
void reset_hardware_failure_for_test();

// libavcodec's decoder for H.264 or H.265 at this size. On the graphics card it
// fails: this build decodes in software only.
Result<std::unique_ptr<DecoderTransform>> open_transform(std::uint32_t width, std::uint32_t height,
                                                         bool on_graphics_card, bool hevc);

using TransformOpener = std::function<Result<std::unique_ptr<DecoderTransform>>(
    std::uint32_t width, std::uint32_t height, bool on_graphics_card, bool hevc)>;

// The decoder for one watched stream: "h264" or "hevc"; the graphics card
// first unless SKERRIVALE_DECODER is "software" or it failed before.
Result<std::shared_ptr<video::VideoDecoder>> choose_decoder(std::uint32_t width,
                                                            std::uint32_t height,
                                                            std::string_view codec,
                                                            const TransformOpener& open = open_transform);

// None when an H.264 decoder exists, else the sentence for people. Runs on
// "skerrivale-decoder-probe" and waits for it.
std::optional<std::string> probe_h264_decoder(const TransformOpener& open = open_transform);
// Once per process on "skerrivale-hevc-probe": whether an H.265 decoder opens.
bool probe_hevc_decoder();
// The codecs watchers may ask for, the preferred first.
std::vector<std::string> watchable_codecs();

}  // namespace sk::decode
