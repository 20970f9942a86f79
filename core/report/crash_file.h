#pragma once
// The writing of one crash file, kept to calls that are safe in a signal handler
// so the fault handler and the ordinary hook share it.

#include <cstddef>
#include <cstdint>

namespace sk::report::detail {

// Appends `v` in decimal at p (at most 20 bytes); gives the end.
char* put_decimal(char* p, std::uint64_t v);

// Writes data as "{at_ms}-{pid}.json" in the folder open as dir_fd, through
// "<name>.part"; a name already taken is never replaced: "-2", "-3" ... follow.
// The name used goes into name (room for 64 bytes). False when nothing was kept.
bool write_crash_file(int dir_fd, std::uint64_t at_ms, std::uint64_t pid, const char* data, std::size_t size,
                      char* name);

}  // namespace sk::report::detail
