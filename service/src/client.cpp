#include "service/src/client.h"

#include <fmt/format.h>

#include "core/base/text.h"

namespace sk::hub {

std::string client_log_form(const Client& c) {
  return fmt::format("Client {{ console: {}, ours: {}, elevated: {} }}", c.console, c.ours, c.elevated);
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Bytes that do not decode become U+FFFD on both sides before the comparison.
  return text::to_lower(text::lossy_utf8(a.native())) == text::to_lower(text::lossy_utf8(b.native()));
}

Client client_facts(const ClientIdentity& identity, std::optional<std::uint32_t> console_session) {
  Client c;
  c.console = console_session && *console_session != 0xFFFFFFFFu && identity.session &&
              *identity.session == *console_session;
  c.ours = identity.ours;
  c.elevated = identity.elevated;
  return c;
}

}  // namespace sk::hub
