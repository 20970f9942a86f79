#pragma once
// The H.264 encoders of this build, in the order a capture tries them:
// libavcodec's libx264 (slice threads, about four times quicker at 1080p), then
// OpenH264. Both are synchronous.

#include <functional>
#include <memory>
#include <vector>

#include "platform/capture/encoder.h"

namespace sk::capture {

struct EncoderSettings {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t fps = 0;
  std::uint32_t bit_rate = 0;  // the starting bit rate
};

Result<std::unique_ptr<EncoderTransform>> open_openh264(const EncoderSettings& s);
Result<std::unique_ptr<EncoderTransform>> open_libx264(const EncoderSettings& s);

struct EncoderCandidate {
  std::string name;
  std::function<Result<std::unique_ptr<EncoderTransform>>(const EncoderSettings&)> open;
};
std::vector<EncoderCandidate> encoder_candidates();

// The first candidate that opens; "not using {}: {}" for each one that does not.
Result<std::unique_ptr<EncoderTransform>> open_encoder(const EncoderSettings& s,
                                                       const std::vector<EncoderCandidate>& list);

}  // namespace sk::capture
