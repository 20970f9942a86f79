#pragma once
// An in-memory clipboard that records what it was asked. A test plays the other
// applications with copy(), and can make the next operations fail.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/clipboard.h"

namespace sk::sim {

// What the clipboard holds; each kind is there or not.
struct SimClipContent {
  std::optional<std::string> text;
  std::optional<std::string> html;
  std::optional<std::vector<std::string>> files;
  std::optional<platform::ClipboardPicture> picture;
  std::optional<std::vector<std::uint8_t>> png;
  bool marked_private = false;
};

class SimClipboard : public platform::ClipboardBackend {
 public:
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

  // Another application copied this.
  void copy(SimClipContent content);
  SimClipContent content() const;
  // While set, every read and write fails with this text ("clipboard is busy").
  void set_failure(std::optional<std::string> text);
  // One line per operation asked: "read_text", "write_html <html> | <plain>", ...
  std::vector<std::string> calls() const;

 private:
  Status fail_or_record(std::string call);
  Status write(std::string call, SimClipContent content);

  mutable std::mutex mu_;
  SimClipContent content_;
  std::optional<std::string> failure_;
  std::vector<std::string> calls_;
  std::uint64_t changes_ = 0;
};

}  // namespace sk::sim
