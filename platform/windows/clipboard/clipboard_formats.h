#pragma once
// The bytes of the Windows clipboard formats, built and read without Windows:
// the fragment inside "HTML Format", CF_HDROP file lists and CF_DIBV5 pictures.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "platform/api/clipboard.h"

namespace sk::windows {

// The HTML between StartFragment and EndFragment (or StartHTML and EndHTML when
// the fragment's offsets are missing or wrong). Offsets past the data are refused.
Result<std::string> html_fragment(std::string_view data);

// A DROPFILES header announcing wide names, each path in UTF-16 and a NUL, and a
// final NUL.
std::vector<std::uint8_t> hdrop_from_paths(const std::vector<std::string>& paths);

// The names of a CF_HDROP list in order. Lists of 8-bit names come back as they
// stand with `wide` false, for the caller to convert from the system code page.
struct DropNames {
  bool wide = true;
  std::vector<std::string> names;  // UTF-8 when wide
};
Result<DropNames> names_from_hdrop(std::span<const std::uint8_t> data);

// A BITMAPV5HEADER with straight alpha in BI_BITFIELDS masks, rows bottom to top.
std::vector<std::uint8_t> dibv5_from_picture(const platform::ClipboardPicture& picture);

// Pixels of a packed DIB (BITMAPINFOHEADER, V4 or V5 header) of 24 or 32 bits.
// A 32-bit picture whose alpha is 0 everywhere is taken as opaque: most programs
// leave that byte unset.
Result<platform::ClipboardPicture> picture_from_dib(std::span<const std::uint8_t> data);

// 32-bit top-down BGRA rows, as icons and DIB sections take them.
std::vector<std::uint8_t> bgra_from_rgba(std::span<const std::uint8_t> rgba);

}  // namespace sk::windows
