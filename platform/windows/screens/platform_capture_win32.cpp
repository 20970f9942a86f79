// The Windows platform object's screen capture: desktop duplication behind the capture loop.

#include "platform/capture/session.h"
#include "platform/windows/screens/capture_win32.h"
#include "platform/windows/windows_platform.h"

namespace sk::windows {

std::optional<std::string> WindowsPlatform::capture_support() { return windows::capture_support(); }

// Only H.264 is produced here, so `codec` is not read.
Result<std::shared_ptr<CaptureSession>> WindowsPlatform::start_screen_capture(std::size_t monitor,
                                                                              const video::MirrorPlan& plan,
                                                                              std::string_view,
                                                                              FrameSink sink) {
  capture::CaptureOptions o;
  o.open_screen = [](const Monitor& m) { return open_screen(m); };
  return capture::start_capture(monitors(), monitor, plan, std::move(sink), std::move(o));
}

std::vector<std::string> WindowsPlatform::sendable_codecs() { return {"h264"}; }

}  // namespace sk::windows
