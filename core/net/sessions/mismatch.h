#pragma once
// The debug forms that log lines and errors print for why a peer cannot be talked
// to, and for the cable transport's path preference.

#include <optional>
#include <string>

#include "core/base/text.h"
#include "core/net/events.h"

namespace sk::net {

// Mismatch { protocol: Some(5), app_version: None }: the protocol comes first,
// whatever the order of the record's members.
inline std::string debug_text(const Mismatch& m, bool pretty = false) {
  std::string protocol = m.protocol ? std::to_string(*m.protocol) : std::string();
  std::string version = m.app_version ? text::debug_quoted(*m.app_version) : std::string();
  return text::debug_struct("Mismatch",
                            {{"protocol", text::debug_option(m.protocol ? &protocol : nullptr, pretty)},
                             {"app_version", text::debug_option(m.app_version ? &version : nullptr, pretty)}},
                            pretty);
}

// Skewed(Mismatch { ... }): the form a connection outcome shows it in.
inline std::string debug_skewed(const Mismatch& m, bool pretty = false) {
  return text::debug_tuple("Skewed", {debug_text(m, pretty)}, pretty);
}

// The cable transport's sign to the endpoint that a cable path comes first.
struct CableFirst {
  friend bool operator==(const CableFirst&, const CableFirst&) = default;
};

inline std::string debug_text(const CableFirst&) { return text::debug_struct("CableFirst", {}); }

}  // namespace sk::net
