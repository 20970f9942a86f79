#include "platform/display/driver.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/base/log.h"
#include "platform/display/system_paths.h"

namespace sk::display {
namespace {

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lo(x) == lo(y);
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

const char* problem_text(DriverProblem p) {
  switch (p) {
    case DriverProblem::NotInstalled:
      return "The Skerrivale display driver is not installed. Install it here; Windows asks for "
             "administrator rights once.";
    case DriverProblem::WrongVersion:
      return "The Skerrivale display driver on this computer is not the version this program "
             "speaks. Install it again.";
    case DriverProblem::NoAnswer:
      return "The Skerrivale display driver is installed but did not answer. Restart Windows, or "
             "install the driver again.";
    case DriverProblem::NewerWaiting:
      return "A newer Skerrivale display driver is in place, and Windows starts it when the "
             "computer restarts. Restart Windows to use it.";
  }
  return "";
}

std::variant<OpenDriver, DriverProblem> open_driver(DriverSystem& system) {
  const std::optional<std::string> path = system.first_interface_path();
  if (!path || path->empty()) return DriverProblem::NotInstalled;
  auto handle = system.open(*path);
  if (!handle) return DriverProblem::NoAnswer;
  std::array<std::uint8_t, 4> out{};
  auto n = (*handle)->ioctl(kIoctlProtocol, {}, out);
  if (!n) return DriverProblem::NoAnswer;
  if (*n != 4) return DriverProblem::WrongVersion;
  std::uint32_t answer = 0;
  std::memcpy(&answer, out.data(), 4);
  return OpenDriver{std::move(*handle), answer};
}

bool is_driver_device(const DisplayDevice& d) {
  return std::any_of(d.hardware_ids.begin(), d.hardware_ids.end(),
                     [](const std::string& id) { return iequal(id, kHardwareId); });
}

Result<bool> list_driver_devices(DriverSystem& system) {
  auto devices = system.display_devices();
  if (!devices) return Error("Windows would not list its display devices: " + devices.error().to_string());
  return std::any_of(devices->begin(), devices->end(), is_driver_device);
}

InstalledDriver installed_driver_state(DriverSystem& system) {
  auto devices = system.display_devices();
  if (!devices) {
    log::debug(kDisplayTarget, "could not ask Windows about the display driver's device: {}",
               devices.error());
    return {};
  }
  InstalledDriver s;
  bool any = false, all_known = true;
  std::uint64_t lowest = ~0ull;
  for (const DisplayDevice& d : *devices) {
    if (!is_driver_device(d)) continue;
    any = true;
    const auto v = d.driver_version ? parse_dotted_version(*d.driver_version) : std::nullopt;
    if (!v)
      all_known = false;
    else
      lowest = std::min(lowest, *v);
    s.restart |= d.needs_restart;
  }
  s.found = any && all_known;
  s.version = s.found ? lowest : 0;
  return s;
}

std::optional<std::uint64_t> parse_dotted_version(std::string_view text) {
  text = trim(text);
  std::uint64_t out = 0;
  int parts = 0;
  while (true) {
    const auto dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty() || part.size() > 5 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    const unsigned long v = std::stoul(std::string(part));
    if (v > 65535) return std::nullopt;
    out = (out << 16) | v;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (parts != 4) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> read_inf_driver_version(std::string_view inf) {
  bool in_version = false;
  while (!inf.empty()) {
    const auto lf = inf.find('\n');
    std::string_view line = inf.substr(0, lf);
    inf.remove_prefix(lf == std::string_view::npos ? inf.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (const auto semi = line.find(';'); semi != std::string_view::npos) line = line.substr(0, semi);
    line = trim(line);
    if (line.empty()) continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      in_version = close != std::string_view::npos && iequal(trim(line.substr(1, close - 1)), "Version");
      continue;
    }
    if (!in_version) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || !iequal(trim(line.substr(0, eq)), "DriverVer")) continue;
    const std::string_view value = line.substr(eq + 1);
    const auto comma = value.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    return parse_dotted_version(value.substr(comma + 1));
  }
  return std::nullopt;
}

std::string version_text(std::uint64_t v) {
  return fmt::format("{}.{}.{}.{}", v >> 48, (v >> 32) & 0xFFFF, (v >> 16) & 0xFFFF, v & 0xFFFF);
}

Result<std::filesystem::path> driver_dir() {
  // Never a relative "driver": that would be read from whatever folder the program was started in.
  const std::optional<std::filesystem::path> exe = running_program();
  if (!exe || exe->empty() || !exe->has_parent_path())
    return Error("could not find the folder this program runs from");
  return exe->parent_path() / "driver";
}

std::optional<std::uint64_t> package_inf_version(const Result<std::filesystem::path>& dir) {
  if (!dir) return std::nullopt;
  std::ifstream in(*dir / kInfName, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return read_inf_driver_version(text.str());
}

std::optional<std::string> display_driver_status_text(DriverSystem& system,
                                                      const Result<std::filesystem::path>& dir) {
  auto opened = open_driver(system);
  if (auto* p = std::get_if<DriverProblem>(&opened); p && *p != DriverProblem::WrongVersion)
    return problem_text(*p);
  if (auto* o = std::get_if<OpenDriver>(&opened)) {
    const bool ready = o->protocol != 0;
    o->handle.reset();
    if (ready) return std::nullopt;
  }
  const InstalledDriver installed = installed_driver_state(system);
  const auto package = package_inf_version(dir);
  if (installed.restart || (package && installed.found && installed.version >= *package))
    return problem_text(DriverProblem::NewerWaiting);
  return problem_text(DriverProblem::WrongVersion);
}

std::optional<video::DriverOffer> check_display_driver(DriverSystem& system,
                                                       const Result<std::filesystem::path>& dir) {
  auto opened = open_driver(system);
  auto* o = std::get_if<OpenDriver>(&opened);
  if (!o) return std::nullopt;
  std::array<std::uint8_t, 8> out{};
  std::optional<std::uint64_t> running;
  if (auto n = o->handle->ioctl(kIoctlVersion, {}, out); n && *n == 8) {
    std::uint64_t v = 0;
    std::memcpy(&v, out.data(), 8);
    running = v;
  }
  o->handle.reset();
  const auto package = package_inf_version(dir);
  const InstalledDriver installed = installed_driver_state(system);
  if (o->protocol == 0 || !package || (running && *running >= *package)) return std::nullopt;
  video::DriverOffer offer;
  offer.installed = running;
  offer.beside = *package;
  offer.restart = installed.restart || (installed.found && installed.version >= *package);
  return offer;
}

}  // namespace sk::display
