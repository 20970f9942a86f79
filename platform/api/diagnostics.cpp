#include "platform/api/diagnostics.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

namespace sk::platform {

namespace {

std::string small_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

json::Value facts_tree(const Facts& facts) {
  std::map<std::string, std::vector<std::string>, std::less<>> grouped;
  for (const auto& [key, text] : facts) grouped[key].push_back(text);
  json::Value::Object out;
  for (auto& [key, texts] : grouped) {
    if (texts.size() == 1) {
      out.emplace(key, std::move(texts.front()));
      continue;
    }
    json::Value::Array list;
    for (auto& t : texts) list.emplace_back(std::move(t));
    out.emplace(key, std::move(list));
  }
  return out;
}

std::string install_kind(const std::optional<std::string>& program, std::span<const InstallPlace> places) {
  if (!program) return std::string(kUnknown);
  const std::string path = small_ascii(*program);
  for (const InstallPlace& p : places) {
    const std::string marker = small_ascii(p.marker);
    if (p.at_start ? path.starts_with(marker) : path.find(marker) != std::string::npos) return std::string(p.kind);
  }
  return std::string(kPortable);
}

std::vector<InstallPlace> windows_install_places() {
  return {{"\\program files", kForAllUsers}, {"\\appdata\\local\\programs", kForOnePerson}};
}

std::vector<InstallPlace> posix_install_places(const std::optional<std::string>& home) {
  std::vector<InstallPlace> places = {{"/usr/", kForAllUsers, true}, {"/opt/", kForAllUsers, true}};
  if (home && home->starts_with('/')) {
    std::string h = *home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    places.push_back({h + "/.local/", kForOnePerson, true});
  }
  return places;
}

std::string windows_build_text(std::string_view build, std::optional<std::uint32_t> ubr) {
  return ubr ? fmt::format("{}.{}", build, *ubr) : std::string(build);
}

std::string driver_version_text(std::optional<std::uint64_t> v) {
  if (!v) return std::string(kUnknown);
  return fmt::format("{}.{}.{}.{}", *v >> 48, (*v >> 32) & 0xFFFF, (*v >> 16) & 0xFFFF, *v & 0xFFFF);
}

std::string adapter_text(std::string_view description, std::optional<std::uint64_t> driver, bool software) {
  return fmt::format("{}, driver {}{}", description, driver_version_text(driver), software ? ", software" : "");
}

std::string encoder_text(std::string_view codec, std::string_view name) { return fmt::format("{}: {}", codec, name); }

ProgramStart firewall_rule_query(std::string_view system_folder) {
  std::string folder(system_folder);
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return {folder + "\\netsh.exe", {"advfirewall", "firewall", "show", "rule", "name=Skerrivale"}};
}

std::string_view firewall_rule_text(std::uint32_t exit_code) { return exit_code == 0 ? "present" : "absent"; }

// The Windows adapter gathers its own: the build, the firewall rule, the adapters and
// the encoders beside "installed", through the texts above.
#ifndef _WIN32
namespace {
std::optional<std::string> own_program_path() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}
}  // namespace

Facts platform_diagnostics() {
  const char* home = std::getenv("HOME");
  const auto places = posix_install_places(home ? std::optional<std::string>(home) : std::nullopt);
  return {{"installed", install_kind(own_program_path(), places)}};
}
#endif

}  // namespace sk::platform
