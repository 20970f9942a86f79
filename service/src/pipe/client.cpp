#include "service/src/pipe/client.h"

#include <fmt/format.h>

#include <string_view>
#include <type_traits>

#include "core/base/text.h"
#include "core/sys/wide.h"

namespace sk::hub {

std::string client_log_form(const Client& c) {
  return fmt::format("Client {{ console: {}, ours: {}, elevated: {} }}", c.console, c.ours, c.elevated);
}

namespace {

// Units or bytes that do not decode become U+FFFD before the comparison.
template <typename Native>
std::string native_text(const Native& native) {
  if constexpr (std::is_same_v<typename Native::value_type, wchar_t>) {
    return windows::from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
  } else {
    return text::lossy_utf8(native);
  }
}

std::string path_text(const std::filesystem::path& p) { return native_text(p.native()); }

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return text::to_lower(path_text(a)) == text::to_lower(path_text(b));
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
