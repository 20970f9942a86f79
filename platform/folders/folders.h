#pragma once
// The folder an elevated copy downloads its updates into: under the computer's
// program-data folder, writable only by the system and administrators (root here),
// with its rights set again before every use. A copy that is not elevated has none
// and keeps its ordinary download folder.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "core/base/error.h"

namespace sk::platform {

using Path = std::filesystem::path;

#ifdef _WIN32
inline constexpr std::string_view kProductFolderName = "Skerrivale";
#else
inline constexpr std::string_view kProductFolderName = "skerrivale";
#endif
inline constexpr std::string_view kUpdatesFolderName = "updates";
// Owner Administrators; the system and Administrators full, Users read and execute;
// inherited below, nothing taken from the parent.
inline constexpr std::string_view kProtectedFolderSddl = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";
// Here the computer's program-data folder is this one unless the variable names another,
// which is taken only where nobody but root can change it. On Windows the base is the
// known folder ProgramData, never the environment, which whoever starts the program sets.
inline constexpr std::string_view kProgramDataVariable = "SKERRIVALE_PROGRAM_DATA";
inline constexpr std::string_view kDefaultProgramData = "/var/lib";

// The product's program-data folder (the base joined with the product's name); creates nothing.
Result<Path> program_data_folder();
// Makes that one folder when missing (its parent must exist) and gives it the
// protected rights; a link or a file there is refused untouched.
Status secure_updates_folder(const Path& folder);
// None when this process is not elevated; else the secured updates folder, or why not.
Result<std::optional<Path>> protected_updates_folder();

// What each system supplies to the steps of protected_updates_folder.
struct FolderSystem {
  std::function<bool()> elevated;
  std::function<Result<Path>()> program_data;
  std::function<Status(const Path&)> secure;
};
Result<std::optional<Path>> protected_updates_folder(const FolderSystem& system);

// The texts both systems' halves fail with.
Error not_a_folder_error(const Path& path);
Error set_rights_error(const Path& path, std::uint32_t code);
// Windows: the attributes read through the open handle belong to a folder that is no link.
bool plain_folder_attributes(std::uint32_t attributes);

#ifndef _WIN32
// One folder of a path as lstat gives it.
struct FolderOwnership {
  uid_t owner = 0;
  mode_t mode = 0;
};
// Whether only root can change what a folder chain (from "/" down to the folder
// itself) names: each is root's, and none lets others write, except that a sticky
// folder may above the last.
bool only_root_can_change(std::span<const FolderOwnership> chain);
#endif

}  // namespace sk::platform
