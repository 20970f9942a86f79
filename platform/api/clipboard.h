#pragma once
// The clipboard as clipboard sharing sees it: a backend per system, beside Platform.
// Reads give an error when the kind is not there; the caller treats that as nothing.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace sk::platform {

// 8-bit RGBA, rows top to bottom, no padding: rgba.size() == width * height * 4.
struct ClipboardPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const ClipboardPicture&, const ClipboardPicture&) = default;
};

class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;

  virtual Result<std::string> read_text() = 0;
  // The HTML as the system holds it; wrappers are the caller's to take off.
  virtual Result<std::string> read_html() = 0;
  // File system paths, in the order of the list.
  virtual Result<std::vector<std::string>> read_files() = 0;
  virtual Result<ClipboardPicture> read_picture() = 0;

  // Each write replaces the whole clipboard.
  virtual Status write_text(std::string_view text) = 0;
  // plain is written as the text beside the HTML; empty when there is none.
  virtual Status write_html(std::string_view html, std::string_view plain) = 0;
  // The pixels and the same picture as PNG, for systems that keep both.
  virtual Status write_picture(const ClipboardPicture& picture,
                               const std::vector<std::uint8_t>& png) = 0;
  virtual Status write_files(const std::vector<std::string>& paths) = 0;

  // True when the application that copied marked the clipboard private.
  virtual bool marked_private() = 0;
  // Moves whenever the clipboard's content may have changed, also by our writes.
  virtual std::uint64_t change_count() = 0;
};

// The data of the "HTML Format" clipboard format around one fragment.
std::string html_clipboard_format(std::string_view html);

// The document head and tail that formatted text is written inside, so that
// unwrap_html gives back exactly what was wrapped.
std::string wrap_html(std::string_view fragment);
// What lies between that head and tail, or the HTML whole when it is not wrapped so.
std::string_view unwrap_html(std::string_view html);

}  // namespace sk::platform
