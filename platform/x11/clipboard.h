#pragma once
// The CLIPBOARD selection through a connection and thread of its own
// ("skerrivale-clipboard") with an unmapped window. After a write this object
// owns the selection and answers other applications from what it holds.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/api/clipboard.h"

namespace sk::x11 {

// Turns the image/png bytes other applications copy into pixels; the decoder
// lives with clipboard sharing, above the platform.
using PngDecoder =
    std::function<Result<platform::ClipboardPicture>(const std::vector<std::uint8_t>&)>;

class X11Clipboard : public platform::ClipboardBackend {
 public:
  // An empty display name means DISPLAY. Needs XFixes for the change count.
  // Reads of more than max_item_bytes fail. Without a decoder, pictures are not read.
  static Result<std::unique_ptr<X11Clipboard>> open(const std::string& display,
                                                    std::uint64_t max_item_bytes,
                                                    PngDecoder decode_png = nullptr);
  ~X11Clipboard() override;

  Result<std::string> read_text() override;
  Result<std::string> read_html() override;
  Result<std::vector<std::string>> read_files() override;
  Result<platform::ClipboardPicture> read_picture() override;
  Status write_text(std::string_view text) override;
  Status write_html(std::string_view html, std::string_view plain) override;
  Status write_picture(const platform::ClipboardPicture& picture,
                       const std::vector<std::uint8_t>& png) override;
  Status write_files(const std::vector<std::string>& paths) override;
  bool marked_private() override;
  std::uint64_t change_count() override;

  // The most bytes one transfer in pieces has held so far; for tests.
  std::uint64_t most_held_in_pieces() const;

  struct Impl;

 private:
  explicit X11Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sk::x11
