#pragma once
// The check of a destination before it is used (a port forward's target, a tunnel request),
// without resolving or contacting anything.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sk::proxy {

// None when the target is acceptable, else the text that names the problem.
std::optional<std::string> target_problem(std::string_view host, std::uint16_t port);

// "localhost" in any letter case, with at most one trailing dot.
bool is_localhost_name(std::string_view name);

}  // namespace sk::proxy
