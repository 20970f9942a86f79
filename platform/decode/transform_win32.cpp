// Decoding on Windows goes through Media Foundation, which this build does not carry yet.

#include "platform/decode/decode.h"

namespace sk::decode {

Result<std::unique_ptr<DecoderTransform>> open_transform(std::uint32_t, std::uint32_t, bool, bool hevc) {
  return Error(hevc ? "H.265 decoding is not available in this Windows build yet"
                    : "H.264 decoding is not available in this Windows build yet");
}

}  // namespace sk::decode
