#pragma once
// How the endpoint's QUIC layer is configured: the shared transport settings, the congestion
// controller and relay-only switches read from the environment, the limits an admitted
// connection gets, and the application protocol names of the protocol generations.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/quic/connection.h"
#include "core/quic/types.h"

namespace sk::net {

// The protocol generation of this build.
inline constexpr std::uint16_t kProtocolGeneration = 4;

// The generation this copy speaks: kProtocolGeneration, unless SKERRIVALE_PROTOCOL names another
// number from 1 to 65535. A test copy set so stands in for a build of another generation; read once.
std::uint16_t spoken_generation();

// A connection, and the session over it, from which nothing has been heard this long ends.
inline constexpr std::chrono::milliseconds kSilenceLimit{15'000};

// SKERRIVALE_RELAY_ONLY set to anything but "" or "0" (and readable): every connection via a relay.
bool relay_only_from_env();

// The settings every connection starts with; SKERRIVALE_CONGESTION picks the controller.
std::shared_ptr<const quic::TransportConfig> congestion_from_env();

// Raises a live connection's limits once the other computer has been admitted.
void connection_tuning(quic::Connection& conn);

// "skerrivale/4" then "skerrivale/3" (the spoken generation, then the one before it).
std::vector<std::string> alpn_for_generation();

// The generation of an ALPN text "skerrivale/<digits>", none for anything else.
std::optional<std::uint16_t> parse_alpn(std::string_view alpn);

}  // namespace sk::net
