#include "platform/windows/base/helpers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/windows/base/win32_values.h"

namespace sk::windows {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

}  // namespace

std::uint32_t PowerState::apply(PowerRequest request) {
  if (request.system != 2) system_ = request.system == 1;
  if (request.display != 2) display_ = request.display == 1;
  std::uint32_t flags = win32::kEsContinuous;
  if (system_ || display_) flags |= win32::kEsSystemRequired;
  if (display_) flags |= win32::kEsDisplayRequired;
  return flags;
}

PowerStatus power_status_of(std::optional<PowerReading> reading) {
  if (!reading) return {0, 2};
  const std::uint8_t p = reading->life_percent;
  if (p > 100 || (reading->battery_flag & 0x80)) return {p, 2};
  return {p, static_cast<std::uint8_t>((reading->battery_flag & 0x08) ? 1 : 0)};
}

std::int32_t warp_coordinate(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

std::vector<std::string> unique_in_order(std::vector<std::string> names) {
  std::vector<std::string> out;
  for (auto& n : names) {
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(std::move(n));
  }
  return out;
}

Status launch_result(std::intptr_t result) {
  if (result > 32) return {};
  if (result == 5) return declined_error();
  return Error::format("Windows would not start it (ShellExecute returned {})", result);
}

std::uint32_t wait_limit_ms(std::uint64_t seconds, std::uint32_t nanos) {
  constexpr std::uint64_t kMost = 4294967294u;
  if (seconds > kMost / 1000) return kMost;
  const std::uint64_t ms = seconds * 1000 + nanos / 1000000;
  return static_cast<std::uint32_t>(std::min(ms, kMost));
}

Result<std::string> service_program_path(std::string_view own_path) {
  const std::size_t cut = own_path.find_last_of("\\/");
  if (cut == std::string_view::npos) return Error("this program is in no folder");
  return std::string(own_path.substr(0, cut + 1)) + "skerrivale-service.exe";
}

bool under_program_files(std::string_view own_path, std::span<const std::string> folders) {
  const std::string own = lowered(own_path);
  for (const auto& f : folders) {
    std::string_view folder = f;
    while (!folder.empty() && folder.back() == '\\') folder.remove_suffix(1);
    const std::string prefix = lowered(folder) + "\\";
    if (own.starts_with(prefix)) return true;
  }
  return false;
}

Result<ExplorerStart> explorer_command(std::string_view windows_folder, std::string_view path) {
  if (path.find('"') != std::string_view::npos) {
    return Error::format("{} holds a double quote, which Explorer cannot be given", path);
  }
  // A trailing backslash would escape the closing quote.
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  while (!windows_folder.empty() && windows_folder.back() == '\\') windows_folder.remove_suffix(1);
  return ExplorerStart{std::string(windows_folder) + "\\explorer.exe", "/select,\"" + std::string(path) + "\""};
}

std::string program_name_of_path(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (name.ends_with(".exe")) name.remove_suffix(4);
  if (name.empty()) return std::string(kAppFallbackName);
  return std::string(name);
}

Error hresult_error(std::string_view context, std::string_view message) {
  return Error::format("{} ({})", context, message);
}

bool same_socket_addr(const asio::ip::address& a, std::uint16_t a_port, const asio::ip::address& b,
                      std::uint16_t b_port) {
  if (a_port != b_port) return false;
  const auto plain = [](const asio::ip::address& x) -> asio::ip::address {
    if (x.is_v6() && x.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, x.to_v6());
    return x;
  };
  return plain(a) == plain(b);
}

}  // namespace sk::windows
