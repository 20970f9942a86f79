#pragma once
// Computers of another protocol generation: the text that turns an older one away, its reader,
// and the error that carries a mismatch out of a session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/net/events.h"

namespace sk::net {

// "it runs Skerrivale {version} (protocol 4), which this version cannot talk to: update this
// computer to connect".
std::string mismatch_text(std::string_view app_version);
// The generation and version of a mismatch text; nothing for any other reason.
std::optional<std::pair<std::uint16_t, std::string>> protocol_mismatch_text(std::string_view reason);
// "peer speaks protocol 5, we speak 4" / "peer does not speak protocol 4".
std::string skewed_text(const Mismatch& m);

}  // namespace sk::net
