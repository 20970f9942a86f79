#pragma once
// This computer's identity: an Ed25519 key pair whose 32-byte seed lives in
// secret.key in the config folder. The public key, as 64 lower-case hex
// characters, is the computer id every other part of the system uses.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace sk::identity {

class IdentityKey {
 public:
  using Seed = std::array<std::uint8_t, 32>;
  using PublicKey = std::array<std::uint8_t, 32>;

  // The RFC 8032 key pair of a seed.
  static IdentityKey from_seed(const Seed& seed);
  // A new key from the system's secure random source; also the key that lasts
  // for one run when no key file can be had.
  static IdentityKey generate();

  IdentityKey(const IdentityKey& other);
  IdentityKey& operator=(const IdentityKey& other);
  ~IdentityKey();

  const Seed& seed() const { return seed_; }
  const PublicKey& public_key() const { return public_key_; }
  // The 64-byte secret key in libsodium's layout (seed, then public key).
  std::array<std::uint8_t, 64> secret_key() const;
  // The computer id: the public key as 64 lower-case hex characters.
  std::string id() const;

 private:
  IdentityKey() = default;
  Seed seed_{};
  PublicKey public_key_{};
};

// The seed in a key file's text (surrounding white space removed): 64 lower-case
// hex characters, or 52 base32 characters of either case.
std::optional<IdentityKey::Seed> parse_key_text(std::string_view bytes);

// Reads secret.key in the folder, or makes it when it is missing. Two processes
// that make it at once end with one key on disk, which both return.
Result<IdentityKey> load_or_create_secret_key(const std::filesystem::path& folder);

// The first 10 characters of a computer id (whole characters, not bytes).
std::string_view short_id(std::string_view id);

}  // namespace sk::identity
