#pragma once

#include <string>
#include <string_view>

namespace sk::protocol {

// A wire text cut to its first 200 characters, control characters turned into spaces,
// then trimmed of white space at both ends. Never fails.
std::string truncate_text(std::string_view text);

}  // namespace sk::protocol
