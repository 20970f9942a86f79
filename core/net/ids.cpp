#include "core/net/ids.h"

#include <sodium.h>

#include "core/base/encoding.h"

namespace sk::net {

std::optional<std::string> canonical_computer_id(std::string_view text) {
  std::optional<encoding::Bytes> bytes;
  if (text.size() == 64)
    bytes = encoding::from_hex_lower(text);
  else if (text.size() == 52)
    bytes = encoding::base32_decode(text);  // takes either case
  if (!bytes || bytes->size() != 32) return std::nullopt;
  if (sodium_init() < 0) return std::nullopt;
  if (crypto_core_ed25519_is_valid_point(bytes->data()) != 1) return std::nullopt;
  return encoding::hex_lower(*bytes);
}

std::optional<std::pair<std::string, Paired>> account_computer_text(
    const std::vector<std::pair<std::string, Paired>>& list, std::size_t& pos, const std::set<std::string>& leave_out) {
  while (pos < list.size()) {
    const auto& [id, paired] = list[pos++];
    auto canon = canonical_computer_id(id);
    if (!canon || leave_out.count(*canon)) continue;
    return std::make_pair(std::move(*canon), paired);
  }
  return std::nullopt;
}

}  // namespace sk::net
