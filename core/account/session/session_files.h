#pragma once
// The session key file's system steps, in a POSIX and a Win32 form.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace sk::account::detail {

// What a seal is bound to: this user's id (the uid on POSIX, the SID on Windows).
std::string user_binding();

// The file's bytes when it is a regular file (no link) of this user's own that
// nobody else may reach, exactly `size` bytes long.
std::optional<std::string> read_private_file(const std::filesystem::path& path, std::size_t size);

// Whether anything, a link included, stands at the path.
bool name_present(const std::filesystem::path& path);

// Puts the file tmp under target, replacing what stands there only when asked
// (file_exists otherwise); tmp's name is gone afterwards either way.
std::error_code put_in_place(const std::filesystem::path& tmp, const std::filesystem::path& target, bool replace);

// Renames over whatever stands at `to`.
std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the name; no_such_file_or_directory when nothing stood there.
std::error_code remove_name(const std::filesystem::path& path);

}  // namespace sk::account::detail
