#pragma once
// Opening things with the system: a folder, a web address, a file shown selected
// in the file manager; and the system's file picker. Fakes record for tests.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/sys/opening.h"

namespace sk::ui {

class SystemOpener {
 public:
  virtual ~SystemOpener() = default;
  virtual Result<void> open_folder(const std::string& path) = 0;
  // Only http and https addresses; anything else is refused.
  virtual Result<void> open_web(const std::string& url) = 0;
  virtual Result<void> show_file(const std::string& path) = 0;
};

class FilePicker {
 public:
  virtual ~FilePicker() = default;
  // Several files; empty when cancelled.
  virtual Result<std::vector<std::string>> pick_files(const std::string& title) = 0;
};

// xdg-open started directly (never through a shell); the file manager's
// ShowItems on the session bus for a file shown selected, else its folder.
// On Windows: the shell and Explorer.
std::unique_ptr<SystemOpener> make_system_opener();
// The desktop portal's FileChooser on the session bus; the system's file-open
// dialog on Windows.
std::unique_ptr<FilePicker> make_file_picker();

// The error for anything but an http or https address.
using sys::refuse_non_web;

struct FakeOpener : SystemOpener {
  std::vector<std::string> opened;  // "folder:...", "web:...", "file:..."
  bool fail = false;
  Result<void> open_folder(const std::string& path) override;
  Result<void> open_web(const std::string& url) override;
  Result<void> show_file(const std::string& path) override;
};

struct FakePicker : FilePicker {
  std::vector<std::string> answer;
  std::vector<std::string> titles;
  bool fail = false;
  Result<std::vector<std::string>> pick_files(const std::string& title) override;
};

// The argument list xdg-open gets for a path or an address (a leading "-" can
// never pass for an option).
using sys::xdg_open_args;

}  // namespace sk::ui
