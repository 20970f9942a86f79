#pragma once
// This computer's clipboard as clipboard sharing reads and writes it, over the
// system's clipboard backend. Reads give nothing when the kind is not there or
// cannot be taken; writes give the step that failed around the system's error.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "platform/api/clipboard.h"

namespace sk::clipboard {

inline constexpr std::size_t kMaxHtmlBytes = 8u << 20;

using Backend = platform::ClipboardBackend;

// The clipboard size setting in bytes (one MB is 2^20); from 2^44 MB on there is no limit.
constexpr std::uint64_t limit_bytes(std::uint64_t max_mb) { return max_mb >= (1ULL << 44) ? ~0ULL : max_mb << 20; }
using PngBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// A copied picture as it travels: PNG bytes and their content hash.
struct PngPicture {
  PngBytes png;
  std::string hash;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::optional<std::string> read_text(Backend& b);
// The HTML without the wrapper formatted text is written in; none when blank or
// over 8 MiB.
std::optional<std::string> read_html(Backend& b);
std::optional<std::vector<std::filesystem::path>> read_files(Backend& b);
// The picture on the clipboard as PNG. The last picture encoded is kept, so the
// same picture read again is not encoded again.
std::optional<PngPicture> read_png(Backend& b);
// The encoding step of read_png with its checks and its cache, for pixels at hand.
Result<PngPicture> png_of_picture(const platform::ClipboardPicture& picture);

Status set_text(Backend& b, std::string_view text);
// The plain text is written beside the HTML, empty when there is none.
Status set_formatted_text(Backend& b, std::string_view html, const std::optional<std::string>& plain);
// Decodes first: a picture that does not decode leaves the clipboard alone.
Status set_image(Backend& b, std::span<const std::uint8_t> png);
Status set_files(Backend& b, const std::vector<std::filesystem::path>& paths);

// The system's clipboard: X11's CLIPBOARD on the display (empty: DISPLAY), Windows' own there, unless
// the in-memory platform is asked for or no display answers; else an in-memory one.
// Items over max_item_mb (the setting; 64 is its default) are not read.
std::shared_ptr<Backend> open_system_clipboard(const std::string& display, bool in_memory,
                                               std::uint64_t max_item_mb = 64);

}  // namespace sk::clipboard
