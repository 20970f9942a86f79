#include "core/proxy/host_port.h"

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/device/names.h"

namespace sk::proxy {
namespace {

constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kShownChars = 40;

// The host as it may be shown: no control characters, at most 40 characters.
std::string shown_host(std::string_view host) {
  std::string out;
  std::size_t chars = 0;
  const text::Scalars scalars(host);
  for (auto it = scalars.begin(); it != scalars.end() && chars < kShownChars; ++it) {
    if (device::is_control(*it)) continue;
    out.append(it.bytes());
    ++chars;
  }
  return out;
}

}  // namespace

std::optional<std::string> target_problem(std::string_view host, std::uint16_t port) {
  if (host.empty()) return std::string("No host was given.");
  bool bad = host.size() > kMaxHostBytes;
  for (char32_t c : text::Scalars(host)) {
    if (bad) break;
    bad = text::is_white_space(c) || device::is_control(c);
  }
  if (bad) return fmt::format("{} is not a name or an address.", shown_host(host));
  if (port == 0) return fmt::format("{} has no port 0 to connect to.", host);
  return std::nullopt;
}

bool is_localhost_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return text::equal_ascii_case(name, "localhost");
}

}  // namespace sk::proxy
