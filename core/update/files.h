#pragma once
// The file steps the download and the installer's start share: an installer file
// written anew, never through a link.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/config/files.h"

namespace sk::update::files {

// "what" with the system's text for err as its cause.
Error errno_cause(std::string what, int err);

// False with errno set when a write fails.
bool write_all(int fd, std::string_view bytes);

// Removes what stands at the path, creates it anew (0700, the user's alone) and writes
// the bytes, flushed to the disk when asked: "removing {}", "creating {}", "writing {}".
Result<void> write_new_file(const std::filesystem::path& file, std::string_view bytes, bool flush);

// Gives the open file the name, after removing what stood there, as the installer
// file write_new_file would make (0700, failing when the name is taken meanwhile:
// "removing {}", "creating {}"). False when the file system cannot name an open
// file: the caller writes a copy instead.
Result<bool> name_open_file(int fd, const std::filesystem::path& file);

}  // namespace sk::update::files
