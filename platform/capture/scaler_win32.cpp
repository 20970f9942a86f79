// Scaling on Windows happens on the graphics card: every Windows screen source brings its own
// card scaler, so a picture in memory is never scaled here.

#include "platform/capture/scaler.h"

#include "platform/capture/row_workers.h"

namespace sk::capture {

namespace {
Error not_available() { return Error("this Windows build scales screen pictures on the graphics card only"); }
}  // namespace

Result<VideoScaler> VideoScaler::make(std::uint32_t, std::uint32_t, std::uint8_t, std::uint32_t, std::uint32_t) {
  return not_available();
}

VideoScaler::~VideoScaler() = default;

Result<std::span<const std::uint8_t>> VideoScaler::scale(std::span<const std::uint8_t>, std::size_t) {
  return not_available();
}

Result<void> VideoScaler::convert_into(std::span<const std::uint8_t>, std::size_t, const Nv12Target&) {
  return not_available();
}

}  // namespace sk::capture
