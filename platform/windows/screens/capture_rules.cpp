#include "platform/windows/screens/capture_rules.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace sk::windows {

RawRect rect_of_edges(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  const auto side = [](std::int64_t a, std::int64_t b) {
    const std::int64_t d = b - a;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(d, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  };
  return {left, top, side(left, right), side(top, bottom)};
}

std::string output_name(std::string_view device_name) {
  constexpr std::string_view kPrefix = "\\\\.\\";
  while (device_name.starts_with(kPrefix)) device_name.remove_prefix(kPrefix.size());
  return std::string(device_name);
}

bool OutputChoice::offer(std::size_t id, std::string_view name, const RawRect& desktop) {
  if (match_) return true;
  if (name == monitor_.name) {
    match_ = id;
    return true;
  }
  if (!fallback_ && desktop == monitor_.rect) fallback_ = id;
  return false;
}

Result<std::size_t> OutputChoice::chosen() const {
  if (match_) return *match_;
  if (fallback_) return *fallback_;
  return Error::format("this computer no longer has a screen called {}", monitor_.name);
}

Result<void> check_screen_size(const RawRect& desktop) {
  if (desktop.w <= 0 || desktop.h <= 0) return Error("that screen has no size");
  return {};
}

std::uint8_t rotation_code(std::uint32_t dxgi_rotation) {
  switch (dxgi_rotation) {
    case 2: return 1;  // DXGI_MODE_ROTATION_ROTATE90
    case 3: return 2;  // DXGI_MODE_ROTATION_ROTATE180
    case 4: return 3;  // DXGI_MODE_ROTATION_ROTATE270
    default: return 0;
  }
}

TextureSize texture_size(std::int32_t screen_width, std::int32_t screen_height, std::uint8_t code) {
  const auto w = static_cast<std::uint32_t>(std::max(0, screen_width));
  const auto h = static_cast<std::uint32_t>(std::max(0, screen_height));
  if (code == 1 || code == 3) return {h, w};
  return {w, h};
}

Error duplication_error(std::uint32_t hr, std::string_view description) {
  if (hr == kAccessDenied)
    return Error(
        "Windows is showing a secure screen -- a User Account Control prompt, or the sign-in screen -- and no "
        "application may read it.");
  if (hr == kDxgiUnsupported)
    return Error(
        "Windows will not duplicate this screen. That usually means Skerrivale is running on a different graphics "
        "card from the one driving it.");
  return Error::format("could not start reading this screen: {}", description);
}

AcquireAnswer acquire_answer(std::uint32_t hr) {
  if ((hr & 0x80000000u) == 0) return AcquireAnswer::Took;
  switch (hr) {
    case kDxgiWaitTimeout: return AcquireAnswer::NothingNew;
    case kDxgiAccessLost:
    case kAccessDenied:
    case kDxgiInvalidCall: return AcquireAnswer::Lost;
    default: return AcquireAnswer::Failed;
  }
}

Result<void> check_picture_size(std::uint32_t width, std::uint32_t height, std::uint32_t expected_width,
                                std::uint32_t expected_height) {
  if (width == expected_width && height == expected_height) return {};
  return Error::format("that screen handed over a picture {}x{} where one {}x{} was expected", width, height,
                       expected_width, expected_height);
}

std::optional<std::string> capture_support_text(OutputSearchEnd end) {
  switch (end) {
    case OutputSearchEnd::Attached: return std::nullopt;
    case OutputSearchEnd::AdaptersDone:
      return "This computer has no screen that can be captured. A Remote Desktop session cannot send a picture of "
             "the screen it is showing you.";
    case OutputSearchEnd::Failed: break;
  }
  return "This computer's graphics driver does not offer screen capture.";
}

void copy_nv12_rows(std::span<const std::uint8_t> mapped, std::uint32_t row_pitch, std::uint32_t width,
                    std::uint32_t height, std::span<std::uint8_t> picture) {
  // Offsets in 128 bits: two 32-bit sides times 3 / 2 need more than 64.
  using Wide = unsigned __int128;
  const Wide limit = std::min<Wide>(Wide(height) * row_pitch * 3 / 2, mapped.size());
  const auto row = [&](Wide from, Wide to) {
    if (from + width > limit || to + width > picture.size()) return;
    std::memcpy(picture.data() + std::size_t(to), mapped.data() + std::size_t(from), width);
  };
  for (Wide r = 0; r < height; ++r) row(r * row_pitch, r * width);
  for (Wide i = 0; i < height / 2; ++i) row((height + i) * row_pitch, (height + i) * width);
}

Result<void> read_back_nv12(const std::uint8_t* data, std::uint32_t row_pitch, std::uint32_t width,
                            std::uint32_t height, std::span<std::uint8_t> picture) {
  if (row_pitch < width)
    return Error::format("could not read the picture back (rows {} bytes apart in a picture {} wide)", row_pitch,
                         width);
  const std::uint64_t mapped = std::uint64_t(height) * row_pitch * 3 / 2;
  copy_nv12_rows({data, std::size_t(mapped)}, row_pitch, width, height, picture);
  return {};
}

void make_opaque(std::span<std::uint8_t> pixels) {
  // Whole pixels as 32-bit words, which the compiler turns into vector stores.
  std::uint8_t* p = pixels.data();
  const std::size_t n = pixels.size() / 4;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t v;
    std::memcpy(&v, p + 4 * i, 4);
    v |= 0xFF000000u;
    std::memcpy(p + 4 * i, &v, 4);
  }
}

}  // namespace sk::windows
