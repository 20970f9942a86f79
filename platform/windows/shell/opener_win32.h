#pragma once
// Opening things on Windows: folders and web addresses through ShellExecuteW (each
// given as the thing to open, never through a command interpreter), a file shown
// selected by Explorer, and the system's file-open dialog.

#include <memory>
#include <string_view>

#include "platform/opener/opener.h"
#include "core/base/error.h"

namespace sk::windows {

// explorer.exe from the Windows folder, "/select," and the path in double quotes.
Status show_in_explorer(std::string_view path);

class ShellOpener : public ui::SystemOpener {
 public:
  // Only an existing folder: anything else is refused, so a program is never started.
  Result<void> open_folder(const std::string& path) override;
  Result<void> open_web(const std::string& url) override;
  Result<void> show_file(const std::string& path) override;
};

// IFileOpenDialog on a thread of its own (COM wants a single-threaded apartment).
class DialogPicker : public ui::FilePicker {
 public:
  Result<std::vector<std::string>> pick_files(const std::string& title) override;
};

}  // namespace sk::windows
