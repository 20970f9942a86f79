// The Windows platform object's decoding of watched screens.

#include "platform/decode/mf_win32.h"
#include "platform/windows/windows_platform.h"

namespace sk::windows {

std::vector<std::string> WindowsPlatform::watchable_codecs() { return decode::windows_watchable_codecs(); }

std::optional<std::string> WindowsPlatform::probe_h264_decoder() { return decode::probe_windows_h264_decoder(); }

Result<std::shared_ptr<video::VideoDecoder>> WindowsPlatform::choose_decoder(std::uint32_t width,
                                                                             std::uint32_t height,
                                                                             std::string_view codec) {
  return decode::choose_windows_decoder(width, height, codec);
}

}  // namespace sk::windows
