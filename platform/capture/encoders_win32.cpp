// The H.264 encoders of the Windows build: Media Foundation's, hardware ones
// first, in the order Windows lists them.

#include "platform/capture/encoders_mf_win32.h"

#include <mfapi.h>

#include "core/base/log.h"
#include "platform/windows/screens/media_win32.h"

namespace sk::capture {

using windows::Com;

// libx264 and OpenH264 are not part of the Windows build.
Result<std::unique_ptr<EncoderTransform>> open_openh264(const EncoderSettings&) {
  return Error("this Windows build encodes through Media Foundation only");
}
Result<std::unique_ptr<EncoderTransform>> open_libx264(const EncoderSettings&) {
  return Error("this Windows build encodes through Media Foundation only");
}

std::vector<EncoderCandidate> encoder_candidates() {
  (void)windows::start_media_foundation();  // logs its own failure, once
  windows::ComApartment com;
  MFT_REGISTER_TYPE_INFO in{MFMediaType_Video, MFVideoFormat_NV12};
  MFT_REGISTER_TYPE_INFO out{MFMediaType_Video, MFVideoFormat_H264};
  IMFActivate** found = nullptr;
  UINT32 count = 0;
  const HRESULT hr = MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER,
                               MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_HARDWARE |
                                   MFT_ENUM_FLAG_SORTANDFILTER,
                               &in, &out, &found, &count);
  if (FAILED(hr)) {
    // The search has nothing to try: its one candidate carries why.
    Error e = windows::hr_error("could not ask Windows for an H.264 encoder", hr);
    return {{"Media Foundation", [e](const EncoderSettings&) -> Result<std::unique_ptr<EncoderTransform>> {
               return e;
             }}};
  }
  std::vector<Com<IMFActivate>> list;
  list.reserve(count);
  for (UINT32 i = 0; i < count; ++i)
    if (found[i]) list.emplace_back(found[i]);
  CoTaskMemFree(found);
  return media_foundation_candidates(std::move(list));
}

}  // namespace sk::capture
