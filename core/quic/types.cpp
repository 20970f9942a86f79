#include "core/quic/types.h"

#include <sodium.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/base/encoding.h"

namespace sk::quic {

PublicKey public_key_of(const SecretKey& seed) {
  PublicKey pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  sodium_memzero(sk.data(), sk.size());
  return pk;
}

std::string key_to_hex(const PublicKey& key) { return encoding::hex_lower(key); }

std::optional<PublicKey> key_from_hex(std::string_view hex) {
  auto bytes = encoding::from_hex_lower(hex);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  PublicKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

std::string_view close_kind_name(CloseKind kind) {
  switch (kind) {
    case CloseKind::VersionMismatch: return "version mismatch";
    case CloseKind::TransportError: return "transport error";
    case CloseKind::ConnectionClosed: return "closed by peer";
    case CloseKind::ApplicationClosed: return "closed by peer application";
    case CloseKind::Reset: return "reset by peer";
    case CloseKind::TimedOut: return "timed out";
    case CloseKind::LocallyClosed: return "closed";
    case CloseKind::CidsExhausted: return "connection ids exhausted";
  }
  return "closed";
}

std::string ConnectionError::to_string() const {
  std::string out(close_kind_name(kind));
  switch (kind) {
    case CloseKind::TransportError:
    case CloseKind::ConnectionClosed:
      out += fmt::format(": code {:#x}", code);
      break;
    case CloseKind::ApplicationClosed:
      out += fmt::format(": code {}", code);
      break;
    default:
      break;
  }
  if (!reason.empty()) out += fmt::format(" ({})", reason);
  return out;
}

std::string StreamError::to_string() const {
  switch (kind) {
    case StreamErrorKind::Finished: return "stream finished early";
    case StreamErrorKind::Reset: return fmt::format("stream reset by peer: error {}", code);
    case StreamErrorKind::Stopped: return fmt::format("stream stopped by peer: error {}", code);
    case StreamErrorKind::LocallyStopped: return "stream closed here";
    case StreamErrorKind::ConnectionLost: return "connection lost: " + connection.to_string();
  }
  return "stream error";
}

}  // namespace sk::quic
