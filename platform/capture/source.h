#pragma once
// What a capture reads a screen through: the first picture, new pictures as the
// screen changes, the screen going away and coming back. On X11 that is the
// root window's part of one monitor; fakes serve the tests.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/device/device_info.h"

namespace sk::capture {

enum class Acquired : std::uint8_t { New, Nothing, Lost };

class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  // The screen's rectangle as the user sees it, and its rotation code (0 upright,
  // 1 a quarter turn, 2 a half turn, 3 three quarters), as found at set-up.
  virtual RawRect rect() const = 0;
  virtual std::uint8_t rotation() const = 0;
  // The latest picture: 32-bit BGRA in the screen's own orientation (width and
  // height swapped for codes 1 and 3), rows stride() bytes apart.
  virtual std::span<const std::uint8_t> picture() const = 0;
  virtual std::size_t stride() const = 0;
  // Fills the picture once, whatever has changed.
  virtual Result<void> first_picture() = 0;
  // Whether the screen is being read; false after release() until reopen() succeeds.
  virtual bool reading() const = 0;
  // Takes a new picture when the screen changed, without waiting. An error ends the capture.
  virtual Result<Acquired> acquire() = 0;
  // Whether the source hears of changes as they happen (X11's damage events), so
  // that the loop may wait for one in place of looking again after an interval.
  virtual bool hears_changes() const { return false; }
  // Returns when the screen may have changed, or after limit.
  virtual void wait_for_change(std::chrono::nanoseconds limit) { (void)limit; }
  // The screen went away: stop reading it.
  virtual void release() = 0;
  // The screen's rectangle now; none when it is no longer connected.
  virtual std::optional<RawRect> rect_now() = 0;
  // Starts reading again; the rotation it reads comes from rotation_now().
  virtual Result<void> reopen() = 0;
  virtual std::uint8_t rotation_now() = 0;
};

// Opens the source of one monitor, on the capture thread.
using ScreenOpener = std::function<Result<std::unique_ptr<ScreenSource>>(const Monitor& monitor)>;

// Turns a 4-byte-per-pixel picture of w x h by a rotation code.
std::vector<std::uint8_t> turn_picture(std::uint8_t code, std::span<const std::uint8_t> pixels,
                                       std::uint32_t w, std::uint32_t h);

}  // namespace sk::capture
