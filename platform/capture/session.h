#pragma once
// A running capture of one monitor: its own thread "skerrivale-screen-capture"
// opens the screen, scaler and encoder, reports to the starter, and then paces
// the frames, encodes what changed, sends a still screen once more as a
// keyframe at a higher bit rate, and rides out the screen going away.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/base/clock.h"
#include "core/video/mirror_plan.h"
#include "platform/api/platform.h"
#include "platform/capture/encoders.h"
#include "platform/capture/source.h"

namespace sk::capture {

struct CaptureOptions {
  ScreenOpener open_screen;
  std::vector<EncoderCandidate> encoders = encoder_candidates();
  Clock* clock = &system_clock();
  // How the loop sleeps; null: the thread sleeps. A manual clock's test advances it here.
  std::function<void(Duration)> sleep;
  Duration start_limit = std::chrono::seconds(5);
};

// Checks the monitor index and the plan, starts the thread and waits for its report.
Result<std::shared_ptr<CaptureSession>> start_capture(const std::vector<Monitor>& monitors,
                                                      std::size_t index,
                                                      const video::MirrorPlan& plan,
                                                      FrameSink sink, CaptureOptions options);

}  // namespace sk::capture
