#pragma once
// Media Foundation's H.264 encoders behind EncoderTransform: one candidate per
// activation object Windows lists, each activated and configured only when the
// capture tries it. Windows only.

// First: it brings winsock2.h, which must come before windows.h.
#include "platform/capture/encoders.h"

#include <windows.h>
#include <mfidl.h>
#include <mftransform.h>
#include <strmif.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/base/com_win32.h"

namespace sk::capture {

inline constexpr std::string_view kWindowsCaptureTarget = "skerrivale_platform::windows_capture";

// The system's description of a failure, for texts that carry it after ": ".
using windows::hr_text;

// Ends a transform that came from an activation object, every failure ignored,
// and lets go of both.
void shutdown_and_release(windows::Com<IMFTransform>& transform, windows::Com<IMFActivate>& activate);

// The activation object's friendly name, or "an unnamed encoder".
std::string encoder_name(IMFActivate* activate);

// Activates and configures one encoder; a candidate rejected after activation is
// shut down before its error comes back.
Result<std::unique_ptr<EncoderTransform>> open_media_foundation_encoder(
    const windows::Com<IMFActivate>& activate, const std::string& name, const EncoderSettings& s);

// One candidate per activation object, in the order given.
std::vector<EncoderCandidate> media_foundation_candidates(std::vector<windows::Com<IMFActivate>> list);

}  // namespace sk::capture
