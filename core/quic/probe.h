#pragma once
// Path probes: small messages that share the UDP socket with QUIC, told apart by a first byte
// with both high bits clear (a QUIC v1 packet always has the fixed bit set, and neither side
// greases it). Each is sealed between the two identity keys (Ed25519 taken to X25519, crypto_box):
// a ping, its pong with the address the pinger was seen at, and the candidate addresses a peer
// can be pinged at, which travel through the relay.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/quic/types.h"

namespace sk::quic {

using TxId = std::array<std::uint8_t, 12>;
using BoxKey = std::array<std::uint8_t, 32>;  // the crypto_box key two identities share

struct Probe {
  enum class Kind : std::uint8_t { Ping = 1, Pong = 2, Candidates = 3 } kind = Kind::Ping;
  TxId tx{};
  std::optional<Addr> seen;      // pong: where the ping came from
  std::vector<Addr> candidates;  // at most kMaxCandidates
};

inline constexpr std::size_t kMaxCandidates = 32;

// Whether a packet is a path probe rather than QUIC.
bool is_probe(std::span<const std::uint8_t> packet);
// The key a probe says it comes from (checked only when it is opened).
std::optional<PublicKey> probe_sender(std::span<const std::uint8_t> packet);
// The shared key of this seed and another identity; none when that key is no curve point.
std::optional<BoxKey> box_key(const SecretKey& seed, const PublicKey& peer);
Bytes seal_probe(const Probe& probe, const PublicKey& from, const BoxKey& key);
// A probe sealed with `key`; none when forged, altered or malformed.
std::optional<Probe> open_probe(std::span<const std::uint8_t> packet, const BoxKey& key);
// Addresses nobody should be asked to ping.
bool usable_candidate(const Addr& a);

}  // namespace sk::quic
