#include "core/proxy/host_port.h"

#include <fmt/format.h>

#include "core/device/text.h"

namespace sk::proxy {
namespace {

constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kShownChars = 40;

// The host as it may be shown: no control characters, at most 40 characters.
std::string shown_host(std::string_view host) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t at = 0; at < host.size() && chars < kShownChars;) {
    const std::size_t start = at;
    const char32_t c = device::next_scalar(host, at);
    if (device::is_control(c)) continue;
    out.append(host.substr(start, at - start));
    ++chars;
  }
  return out;
}

}  // namespace

std::optional<std::string> parse_host_port(std::string_view host, std::uint16_t port) {
  if (host.empty()) return std::string("No host was given.");
  bool bad = host.size() > kMaxHostBytes;
  for (std::size_t at = 0; !bad && at < host.size();) {
    const char32_t c = device::next_scalar(host, at);
    bad = device::is_white_space(c) || device::is_control(c);
  }
  if (bad) return fmt::format("{} is not a name or an address.", shown_host(host));
  if (port == 0) return fmt::format("{} has no port 0 to connect to.", host);
  return std::nullopt;
}

}  // namespace sk::proxy
