#pragma once
// The Windows clipboard: Unicode text, "HTML Format", CF_DIBV5 beside "PNG", CF_HDROP,
// and the formats that mark a copy private. A message-only window on a thread of its
// own ("skerrivale-clipboard") hears every change through AddClipboardFormatListener.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "platform/api/clipboard.h"

namespace sk::windows {

class Win32Clipboard : public platform::ClipboardBackend {
 public:
  // Reads of more than max_item_bytes fail.
  static Result<std::unique_ptr<Win32Clipboard>> open(std::uint64_t max_item_bytes);
  ~Win32Clipboard() override;

  Result<std::string> read_text() override;
  Result<std::string> read_html() override;
  Result<std::vector<std::string>> read_files() override;
  Result<platform::ClipboardPicture> read_picture() override;
  Status write_text(std::string_view text) override;
  Status write_html(std::string_view html, std::string_view plain) override;
  Status write_picture(const platform::ClipboardPicture& picture, const std::vector<std::uint8_t>& png) override;
  Status write_files(const std::vector<std::string>& paths) override;
  bool marked_private() override;
  std::uint64_t change_count() override;

  struct Impl;

 private:
  explicit Win32Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether one of the private-copy formats is on the clipboard; opens nothing, writes nothing.
bool clipboard_marked_private();

}  // namespace sk::windows
