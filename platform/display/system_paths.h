#pragma once
// This system's answers the driver's setup asks about files.

#include <filesystem>
#include <optional>

namespace sk::display {

// Whether only the system's administrators or this user own and may change the file or folder.
bool changeable_only_by_owners(const std::filesystem::path& p);

// The running program's own file; none when the system cannot say.
std::optional<std::filesystem::path> running_program();

}  // namespace sk::display
