#pragma once
// What a report takes from the system: an archive written under a name nobody
// holds, the tail of a log, and the user's profile folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace sk::report::detail {

// Creates the file only where no name stands (a link there is never followed),
// writes every byte and closes it; file_exists when the name is taken. A file that
// could not be written whole is removed again.
std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes);

// The last `limit` bytes of the file as long as it was when opened (a file that
// grows meanwhile is not chased), and whether bytes came before them.
struct Tail {
  std::string bytes;
  bool cut = false;
};
std::optional<Tail> read_tail(const std::filesystem::path& path, std::uint64_t limit);

// The current user's profile folder as text (HOME on POSIX, the known folder
// Profile on Windows), or none.
std::optional<std::string> profile_folder();

}  // namespace sk::report::detail
