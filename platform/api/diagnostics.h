#pragma once
// Facts of the operating system that a diagnostics report carries, as (key, text)
// pairs in the order found, and the rules that make their texts. Here only how the
// program was installed can be told; Windows adds its build, its firewall rule, the
// graphics adapters and the hardware encoders through its adapter.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.h"

namespace sk::platform {

using Facts = std::vector<std::pair<std::string, std::string>>;

// Never fails: what cannot be found out is left out, or "unknown" where a key is always there.
Facts platform_diagnostics();
// One member per key: its text, or the list of its texts when it came more than once.
json::Value facts_tree(const Facts& facts);

// Where a program path says it was installed: the first place whose marker the path,
// ASCII letters made small, holds (at its start when `at_start`).
struct InstallPlace {
  std::string marker;
  std::string_view kind;
  bool at_start = false;
};
inline constexpr std::string_view kForAllUsers = "for all users";
inline constexpr std::string_view kForOnePerson = "for one person";
inline constexpr std::string_view kPortable = "portable";
inline constexpr std::string_view kUnknown = "unknown";
std::string install_kind(const std::optional<std::string>& program, std::span<const InstallPlace> places);
std::vector<InstallPlace> windows_install_places();
// /usr and /opt for everyone, ~/.local for the one person whose home it is.
std::vector<InstallPlace> posix_install_places(const std::optional<std::string>& home);

// "CurrentBuild", then "." and "UBR" when it could be read.
std::string windows_build_text(std::string_view build, std::optional<std::uint32_t> ubr);
// The four 16-bit parts, highest first, or "unknown".
std::string driver_version_text(std::optional<std::uint64_t> version);
std::string adapter_text(std::string_view description, std::optional<std::uint64_t> driver, bool software);
std::string encoder_text(std::string_view codec, std::string_view name);

// The firewall query: netsh by its full path in the system folder, never looked up.
struct ProgramStart {
  std::string program;
  std::vector<std::string> arguments;
};
ProgramStart firewall_rule_query(std::string_view system_folder);
std::string_view firewall_rule_text(std::uint32_t exit_code);

}  // namespace sk::platform
