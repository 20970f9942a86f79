#pragma once
// Start at login on Windows: the Run value of the current user, the system's
// approval marks beside it, and the older shortcut in the Startup folder, which
// is only ever read and removed. The steps run over the registry interface of the
// system proxy and a few file questions, so they are tested with fakes.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "platform/sysproxy/system_proxy.h"

namespace sk::autostart {

inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunApprovalKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr std::string_view kShortcutApprovalKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\StartupFolder";
inline constexpr std::string_view kValueName = "Skerrivale";
inline constexpr std::string_view kShortcutName = "Skerrivale.lnk";

// What the steps ask of the system besides the registry.
struct LoginSystem {
  system_proxy::Registry* registry = nullptr;
  std::function<std::optional<std::filesystem::path>()> appdata;       // APPDATA, none when unset
  std::function<bool(const std::filesystem::path&)> file_info_readable;  // the shortcut is there
  std::function<Status(const std::filesystem::path&)> remove_file;       // a missing file is no error
  std::function<Result<std::filesystem::path>()> program_path;           // "no path to this program" on failure
};

// The shortcut's full path under APPDATA.
std::filesystem::path shortcut_path(const std::filesystem::path& appdata);

Result<std::optional<std::string>> read_run_value(system_proxy::Registry& reg);
Status write_run_value(system_proxy::Registry& reg, std::string_view command);
Result<bool> is_approved(system_proxy::Registry& reg, std::string_view key, std::string_view name);

// A read error is a warning and no.
bool is_autostart_on(const LoginSystem& system);
Status set_autostart(const LoginSystem& system, bool on);

}  // namespace sk::autostart
