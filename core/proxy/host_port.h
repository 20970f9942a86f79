#pragma once
// The check of a port forward's target, without resolving or contacting anything.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sk::proxy {

// None when the target is acceptable, else the text that names the problem.
std::optional<std::string> parse_host_port(std::string_view host, std::uint16_t port);

}  // namespace sk::proxy
