#include "platform/opener/opener.h"

#include "platform/windows/shell/opener_win32.h"

namespace sk::ui {

std::unique_ptr<SystemOpener> make_system_opener() { return std::make_unique<windows::ShellOpener>(); }
std::unique_ptr<FilePicker> make_file_picker() { return std::make_unique<windows::DialogPicker>(); }

}  // namespace sk::ui
