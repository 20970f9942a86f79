#pragma once
// Start at login: here the desktop's autostart entry skerrivale.desktop in
// $XDG_CONFIG_HOME/autostart, which names this program; on Windows the current
// user's Run value and its approval marks (login_list.h).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace sk::autostart {

using Path = std::filesystem::path;

#ifdef _WIN32
// Whether the program starts at sign-in; a read error is a warning and no.
bool is_autostart_on();
bool can_locate_program();
// On: the Run value names this copy. Off: the Run value and the old shortcut go.
Result<void> set_autostart(bool on);
#else

// Where the entry lives for this user; none without a home.
std::optional<Path> entry_path();
// The running program's path; none when the system does not say.
std::optional<Path> program_path();

// The entry's text for a program; an error for a path the entry cannot carry.
Result<std::string> entry_text(const Path& program);
// An Exec= argument quoted by the desktop-entry rules.
std::string quote_exec_argument(std::string_view arg);

// Whether the entry is there and not marked off (Hidden=true or
// X-GNOME-Autostart-enabled=false). A read error is a warning and no.
bool is_autostart_on(const std::optional<Path>& entry = entry_path());
bool can_locate_program();
// On: writes the entry for this copy unless it is already so. Off: removes it.
Result<void> set_autostart(bool on, const std::optional<Path>& entry = entry_path(),
                           const std::optional<Path>& program = program_path());
#endif

}  // namespace sk::autostart
