#pragma once
// The few file system calls the transfer code makes beyond the standard
// library, one form per system: what stands at a path, opening, reading and
// writing files, and removing folders.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

#include "core/transfer/disk/fd.h"

namespace sk::transfer::file_io {

using Path = std::filesystem::path;

// A named pipe, a socket and a device are named apart so that a walk can say what
// it left out.
enum class Kind { file, folder, link, fifo, socket, device, other };

struct Entry {
  Kind kind = Kind::other;
  std::uint64_t size = 0;        // as the system reports it
  std::int64_t modified_ns = 0;  // last write, ns since 1970
};

// What stands at the path; with follow_links a link gives what it leads to.
// None when nothing there can be examined. On Windows a link is a junction or
// a symbolic link.
std::optional<Entry> entry(const Path& path, bool follow_links);

// A regular file opened for reading from the start, sharing read, write and
// delete with others; a link is followed. Anything else (a folder, a named pipe,
// a device) fails at once, never waiting for a writer: not_a_regular_file(), or
// the system's code. An invalid holder on failure.
Fd open_for_reading(const Path& path, std::error_code& code);
// An existing file opened for writing: never created here, never through a link.
Fd open_for_writing(const Path& path, std::error_code& code);
// Makes an empty file for its owner alone unless something stands there
// already; never through a link.
std::error_code create_if_missing(const Path& path);

std::error_code opened_size(const Fd& fd, std::uint64_t& size);
std::error_code seek_to(const Fd& fd, std::uint64_t offset);
// Up to buf.size() bytes; got is 0 at the end of the file.
std::error_code read_some(const Fd& fd, std::span<std::uint8_t> buf, std::size_t& got);
std::error_code write_all(const Fd& fd, std::span<const std::uint8_t> data);

// Removes the folder only when it holds nothing; a failure is left unsaid.
void remove_if_empty(const Path& folder);
// Removes the folder with everything in it; links below it are removed as
// links, never followed.
void remove_tree(const Path& folder, std::error_code& code);

}  // namespace sk::transfer::file_io
