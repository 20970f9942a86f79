#pragma once
// Starting a downloaded installer: the command line of the way this copy was
// started, the last check of its bytes just before it runs, and the two
// questions of whether this copy may update itself.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/update/update.h"

namespace sk::update {

using Path = std::filesystem::path;

inline constexpr const char* kInstallerName = "Skerrivale-Update.exe";

struct StartMode {
  enum class Kind : std::uint8_t { Window, Headless, Serve };
  Kind kind = Kind::Window;
  std::optional<std::string> pipe;  // Serve only: the pipe name that followed --serve
  friend bool operator==(const StartMode&, const StartMode&) = default;
};

// The installer's arguments, without the program itself.
std::vector<std::string> installer_arguments(const StartMode& mode);

// Starts the program with the installer's arguments in a session of its own,
// with no shell, and does not wait for it.
Result<void> start_installer(const Path& program, const StartMode& mode);

// Checks the installer once more through the descriptor it is read from, copies
// it into the protected folder when one is given, and starts it. Nothing starts
// unless the file and its folder belong to this user (or root) and nobody else
// may write them.
Result<void> run_installer(const Path& installer, const Artifact& artifact, const StartMode& mode,
                           const std::optional<Path>& protected_folder);

// "Skerrivale-Update.exe.<first 16 hex digits of the digest>.part" in the folder.
Path part_path(const Path& folder, const Artifact& artifact);
// Removes the part files of other releases; failures are ignored.
void remove_stale_parts(const Path& folder, const Artifact& artifact);

// The folder that holds the running program.
std::optional<Path> program_folder();
// Nothing, or why this copy cannot install an update without an administrator.
inline constexpr std::string_view kAllUsersText =
    "Skerrivale is installed for all users on this PC, so an update needs an administrator to say yes. It does not "
    "install by itself; Install asks.";
std::optional<std::string> can_update_here(const std::optional<Path>& folder = program_folder());
// Whether this system has an installer for the program (Windows only).
bool installer_for_this_system();
// Nothing, or why the installer cannot update this copy.
std::optional<std::string> is_portable_copy(const std::optional<Path>& folder = program_folder());

}  // namespace sk::update
