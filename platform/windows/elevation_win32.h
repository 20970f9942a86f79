#pragma once
// Starting programs through the administrator prompt, and where the lock-screen
// service's program lies (Windows only).

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/base/error.h"

namespace sk::windows {

// The administrator prompt for `program` with these arguments (each quoted, given to
// ShellExecuteW as its parameters); returns once the prompt is answered, without
// waiting for the program. A No is declined_error().
Status launch_elevated(const std::filesystem::path& program, std::span<const std::string> arguments);

// The same through ShellExecuteExW, then up to `limit` for the program to end: its
// exit code, or none when it has not ended (it is left running) or gave no handle.
Result<std::optional<int>> launch_elevated_and_wait(const std::filesystem::path& program,
                                                    std::span<const std::string> arguments,
                                                    std::chrono::milliseconds limit);

// This program's path, or the system's reason it cannot be found.
Result<std::filesystem::path> own_path();

// skerrivale-service.exe beside this program.
Result<std::filesystem::path> service_program_path();

}  // namespace sk::windows
