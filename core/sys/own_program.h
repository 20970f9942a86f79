#pragma once
// Where this program's own file lies, as the system names it (Windows only).

#include <filesystem>
#include <optional>

namespace sk::windows {

// The running program's full path; none when the system cannot say.
std::optional<std::filesystem::path> own_program_path();

}  // namespace sk::windows
