#pragma once
// The choices of Windows screen capture that need no Windows: which output shows a
// monitor, the rotation code and texture size, what an acquire's answer means, the
// texts of a refused duplication and of capture support, and the NV12 read-back's
// row copy. The Win32 bodies (capture_win32.h) ask these and stay thin.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/device/device_info.h"

namespace sk::windows {

// A desktop rectangle from its edges; a side that would not fit in 32 bits is held.
RawRect rect_of_edges(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);

// An output's DeviceName with every leading "\\.\" taken off.
std::string output_name(std::string_view device_name);

// Looks for the output that shows a monitor, in adapter and output order: the first
// whose name is the monitor's ends the search; the first whose rectangle is the
// monitor's is kept in case none does.
class OutputChoice {
 public:
  explicit OutputChoice(const Monitor& monitor) : monitor_(monitor) {}
  // One output attached to the desktop, under a number of the caller's; true: it is the screen.
  bool offer(std::size_t id, std::string_view name, const RawRect& desktop);
  // The output by name, else the fallback by rectangle; none: "this computer no longer has a
  // screen called {}".
  Result<std::size_t> chosen() const;

 private:
  Monitor monitor_;
  std::optional<std::size_t> match_, fallback_;
};

// A screen to capture must have a size: "that screen has no size".
Result<void> check_screen_size(const RawRect& desktop);

// DXGI_MODE_ROTATION to the rotation code: ROTATE90 1, ROTATE180 2, ROTATE270 3, else 0.
std::uint8_t rotation_code(std::uint32_t dxgi_rotation);

// The screen's size in the duplication's own orientation: swapped for codes 1 and 3.
struct TextureSize {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const TextureSize&, const TextureSize&) = default;
};
TextureSize texture_size(std::int32_t screen_width, std::int32_t screen_height, std::uint8_t code);

// The few HRESULTs the capture tells apart, as numbers so that they are tested here.
inline constexpr std::uint32_t kAccessDenied = 0x80070005;        // E_ACCESSDENIED
inline constexpr std::uint32_t kDxgiUnsupported = 0x887A0004;     // DXGI_ERROR_UNSUPPORTED
inline constexpr std::uint32_t kDxgiNotFound = 0x887A0002;        // DXGI_ERROR_NOT_FOUND
inline constexpr std::uint32_t kDxgiInvalidCall = 0x887A0001;     // DXGI_ERROR_INVALID_CALL
inline constexpr std::uint32_t kDxgiAccessLost = 0x887A0026;      // DXGI_ERROR_ACCESS_LOST
inline constexpr std::uint32_t kDxgiWaitTimeout = 0x887A0027;     // DXGI_ERROR_WAIT_TIMEOUT

// The error of a DuplicateOutput that failed with `hr`, described by `description`.
Error duplication_error(std::uint32_t hr, std::string_view description);

// What AcquireNextFrame's answer asks of the loop.
enum class AcquireAnswer : std::uint8_t { Took, NothingNew, Lost, Failed };
AcquireAnswer acquire_answer(std::uint32_t hr);

// A duplicated picture must have the desktop texture's size.
Result<void> check_picture_size(std::uint32_t width, std::uint32_t height, std::uint32_t expected_width,
                                std::uint32_t expected_height);

// Capture support from the output search: an output attached to the desktop was found;
// else whether the adapters ran out (DXGI_ERROR_NOT_FOUND) or something failed first.
// None: capture is offered; else the text for the person.
enum class OutputSearchEnd : std::uint8_t { Attached, AdaptersDone, Failed };
std::optional<std::string> capture_support_text(OutputSearchEnd end);

// Copies the mapped NV12 picture (rows `row_pitch` apart, `mapped` bytes in all) into
// the tightly packed `picture` of width x height. A row whose source lies beyond
// height x pitch x 3 / 2 bytes, or beyond what was mapped, or whose destination
// lies beyond the picture, is left out.
void copy_nv12_rows(std::span<const std::uint8_t> mapped, std::uint32_t row_pitch, std::uint32_t width,
                    std::uint32_t height, std::span<std::uint8_t> picture);

// A read-back's mapped NV12 picture, rows `row_pitch` apart from `data`, copied into
// `picture`. A pitch below the width (0 among them) holds no whole row, and copying
// nothing would send the picture before again: "could not read the picture back".
Result<void> read_back_nv12(const std::uint8_t* data, std::uint32_t row_pitch, std::uint32_t width,
                            std::uint32_t height, std::span<std::uint8_t> picture);

// Every fourth byte of a 32-bit picture set to 255: a GDI copy leaves alpha undefined.
void make_opaque(std::span<std::uint8_t> pixels);

}  // namespace sk::windows
