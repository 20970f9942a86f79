#include "app/runtime/reports/file_manager.h"

#include "core/config/files/files.h"
#include "platform/windows/shell/opener_win32.h"

namespace sk::runtime {

Status show_in_file_manager(const std::filesystem::path& file) {
  // Explorer opens the folder with the report selected in it.
  return windows::show_in_explorer(fsutil::path_text(file));
}

}  // namespace sk::runtime
