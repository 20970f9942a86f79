#pragma once
// The system calls behind the log: opening the run's file for appending,
// writing whole lines, and the rename of the hand-over.

#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/config/files/files.h"

namespace sk::logging::sink {

// Opens the file for appending, made for its owner alone when missing. Other
// copies of the program may append to it, read it and rename it meanwhile.
fsutil::Fd open_appending(const std::filesystem::path& path, std::error_code& code);

// Every byte, or false.
bool write_all(const fsutil::Fd& fd, std::string_view bytes);
bool write_stderr(std::string_view bytes);
// Standard error is a terminal that shows colour codes (on Windows, a console
// that was switched to take them).
bool stderr_takes_colour();

// Gives the file the new name, replacing what bore it; a failure is left unsaid.
void rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace sk::logging::sink
