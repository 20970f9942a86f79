#pragma once
// Computer ids from outside, brought into their canonical form.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config/config.h"

namespace sk::net {

// 64 lower-case hex digits of a valid Ed25519 public key. Takes that form (upper case is
// refused) or the 52-character base32 form in any case; nothing for anything else.
std::optional<std::string> canonical_computer_id(std::string_view text);

// One step over the account's list of computers from `pos`: the next entry whose id is valid
// and not in `leave_out`, with its canonical id; nothing at the end. `pos` moves past it.
std::optional<std::pair<std::string, Paired>> account_computer_text(
    const std::vector<std::pair<std::string, Paired>>& list, std::size_t& pos, const std::set<std::string>& leave_out);

}  // namespace sk::net
