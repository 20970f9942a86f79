#pragma once
// Who connected to the service's pipe: the facts learned once per connection and
// the ones admission uses.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sk::hub {

struct ClientIdentity {
  std::optional<std::uint32_t> session;
  bool ours = false;
  bool elevated = false;
};

struct Client {
  bool console = false;
  bool ours = false;
  bool elevated = false;
  friend bool operator==(const Client&, const Client&) = default;
};

// "Client { console: true, ours: true, elevated: false }".
std::string client_log_form(const Client& client);

// Equal after the full Unicode lower-case mapping; nothing else is normalised.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// `console` asks the system again each time (none: no console session).
Client client_facts(const ClientIdentity& identity, std::optional<std::uint32_t> console_session);

}  // namespace sk::hub
