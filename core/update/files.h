#pragma once
// The file steps the download and the installer's start share: an installer file
// written anew, never through a link, and the part file the download resumes from.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/error.h"
#include "core/config/files/files.h"

namespace sk::update::files {

using fsutil::Fd;

// "what" with the system's text for the code as its cause.
Error cause(std::string what, std::error_code code);
// The same for an errno value.
Error errno_cause(std::string what, int err);

// Every byte, or the system's code of the write that failed.
std::error_code write_all(const Fd& fd, std::string_view bytes);

// Removes what stands at the path, creates it anew (0700, the user's alone) and writes
// the bytes, flushed to the disk when asked: "removing {}", "creating {}", "writing {}".
Result<void> write_new_file(const std::filesystem::path& file, std::string_view bytes, bool flush);

// Gives the open file the name, after removing what stood there, as the installer
// file write_new_file would make (the user's alone, failing when the name is taken
// meanwhile: "removing {}", "creating {}"). False when the file system cannot name
// an open file: the caller writes a copy instead.
Result<bool> name_open_file(const Fd& fd, const std::filesystem::path& file);

// Makes the folder for the user alone (0700; on Windows an access list for the user
// alone); a folder already there is left as it is.
std::error_code make_private_folder(const std::filesystem::path& folder);

// What tells one open file from another, and what it is.
struct Identity {
  bool regular = false;  // a plain file: no folder, device, pipe or link
  std::uint64_t device = 0, inode = 0, size = 0;
};
std::optional<Identity> identity_of(const Fd& fd);

// The file opened to read, never through a link and never waiting on a pipe; an
// invalid holder when it cannot be.
Fd open_to_read(const std::filesystem::path& file);
// The file opened to write, made (the user's alone) when missing and left as long
// as it is, never through a link; an invalid holder with the system's code else.
Fd open_to_write(const std::filesystem::path& file, std::error_code& code);
// Reads what comes next into buf; 0 at the end.
std::error_code read_some(const Fd& fd, char* buf, std::size_t room, std::size_t& got);
std::error_code seek_to_end(const Fd& fd);
std::error_code truncate_to_empty(const Fd& fd);
// A second holder of the same open file.
Fd duplicate(const Fd& fd, std::error_code& code);

// The whole file when it is at most `limit` bytes; none when it is missing, a link,
// longer or unreadable.
std::optional<std::string> read_small_file(const std::filesystem::path& file, std::size_t limit);
// Writes the bytes beside the file ("{file}.new", made anew) and renames them over it,
// so a cut write never leaves half a file; nothing is left beside it on failure.
std::error_code replace_small_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace sk::update::files
