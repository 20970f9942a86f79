#pragma once
// Shared by this system's way of opening its clipboard.

#include <cstdint>

namespace sk::clipboard {

// The most one read may bring, from the setting in MB.
std::uint64_t item_limit_bytes(std::uint64_t max_item_mb);

}  // namespace sk::clipboard
