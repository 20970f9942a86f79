/*
 * Derives an Ed25519 key pair from a 32-byte seed and keeps that seed as hex text in one file per
 * folder. A load tries the file first, and only when it is missing is a seed generated, written to
 * a temporary file and placed under the final name without replacing anything. A process that
 * loses that race drops its own key and loads the winner's. The public key is never stored:
 * from_seed derives it again on each load.
 */
#include "core/config/identity.h"

#include <cstdio>
#include <stdexcept>

#include <sodium.h>

#include "core/base/encoding.h"
#include "core/base/text.h"
#include "core/config/files/files.h"

namespace sk::identity {
namespace {

// sodium_init may be called again after it has succeeded (it then returns 1), so both factories
// call it without keeping a flag.
void ensure_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("the system's random source is not available");
}

Error invalid_key(const std::filesystem::path& path) {
  return Error::format("{} does not hold a valid key", fsutil::path_text(path));
}

}  // namespace

IdentityKey IdentityKey::from_seed(const Seed& seed) {
  ensure_sodium();
  IdentityKey key;
  key.seed_ = seed;
  // crypto_sign_seed_keypair also writes the 64-byte secret key. It is only seed plus public key,
  // which secret_key() can rebuild, so this copy is wiped at once.
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_seed_keypair(key.public_key_.data(), sk.data(), seed.data());
  sodium_memzero(sk.data(), sk.size());
  return key;
}

IdentityKey IdentityKey::generate() {
  ensure_sodium();
  Seed seed;
  randombytes_buf(seed.data(), seed.size());
  IdentityKey key = from_seed(seed);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

// With copying declared and no move, handing a key on copies the seed, and each copy wipes its own
// in its destructor.
IdentityKey::IdentityKey(const IdentityKey& other) = default;
IdentityKey& IdentityKey::operator=(const IdentityKey& other) = default;
IdentityKey::~IdentityKey() { sodium_memzero(seed_.data(), seed_.size()); }

std::array<std::uint8_t, 64> IdentityKey::secret_key() const {
  std::array<std::uint8_t, 64> out{};
  std::copy(seed_.begin(), seed_.end(), out.begin());
  std::copy(public_key_.begin(), public_key_.end(), out.begin() + 32);
  return out;
}

std::string IdentityKey::id() const { return encoding::hex_lower(public_key_); }

std::optional<IdentityKey::Seed> parse_key_text(std::string_view bytes) {
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  const std::string_view t = text::trim_white_space(bytes);
  // Length alone picks the decoder: 64 characters are read as hex and never retried as base32. The
  // 52 base32 characters carry 260 bits, enough for the 256 of a seed.
  std::optional<encoding::Bytes> decoded =
      t.size() == 64 ? encoding::from_hex_lower(t) : encoding::base32_decode(t);
  if (!decoded || decoded->size() != 32) {
    if (decoded) sodium_memzero(decoded->data(), decoded->size());
    return std::nullopt;
  }
  IdentityKey::Seed seed;
  std::copy(decoded->begin(), decoded->end(), seed.begin());
  sodium_memzero(decoded->data(), decoded->size());
  return seed;
}

Result<IdentityKey> load_or_create_secret_key(const std::filesystem::path& folder) {
  const std::filesystem::path key_path = folder / "secret.key";

  auto load = [&](fsutil::ReadFile& read) -> Result<IdentityKey> {
    auto seed = parse_key_text(read.bytes);
    // Wiped before the result is checked, so a rejected text is cleared too.
    sodium_memzero(read.bytes.data(), read.bytes.size());
    if (!seed) return invalid_key(key_path);
    IdentityKey key = IdentityKey::from_seed(*seed);
    sodium_memzero(seed->data(), seed->size());
    return key;
  };

  fsutil::ReadFile read = fsutil::read_file_with_retry(key_path);
  if (read.ok()) return load(read);
  // Only a missing file may lead to a new key. Going on after another read error could give the
  // computer a second identity.
  if (!read.not_found()) return read.error().wrap(fmt::format("reading {}", fsutil::path_text(key_path)));

  IdentityKey key = IdentityKey::generate();
  std::error_code ec;
  std::filesystem::create_directories(folder.empty() ? std::filesystem::path(".") : folder, ec);
  if (ec) return fsutil::system_error(ec);

  // The process id keeps processes that start together from writing to the same temporary file.
  const std::filesystem::path tmp = folder / fmt::format("secret.key.{}.tmp", fsutil::process_id());
  std::string text = encoding::hex_lower(key.seed()) + "\n";
  Status written = fsutil::write_file_flushed(tmp, text, /*owner_only=*/true);
  sodium_memzero(text.data(), text.size());
  if (!written) {
    // The seed must never lie about in a second file.
    (void)fsutil::remove_file(tmp);
    return std::move(written).error().wrap(fmt::format("writing {}", fsutil::path_text(tmp)));
  }

  const std::error_code placed = fsutil::place_exclusively(tmp, key_path);
  (void)fsutil::remove_file(tmp);
  if (!placed) {
    (void)fsutil::sync_dir(folder);
    return key;
  }
  if (placed == std::errc::file_exists) {
    // Another copy made the key first; that one is the computer's key.
    fsutil::ReadFile theirs = fsutil::read_file_with_retry(key_path);
    // If the name is taken but cannot be read, control falls through to the placement error below.
    if (theirs.ok()) return load(theirs);
  }
  return fsutil::system_error(placed)
      .wrap(fmt::format("moving the key into {}", fsutil::path_text(key_path)));
}

std::string_view short_id(std::string_view id) { return text::first_scalars(id, 10); }

}  // namespace sk::identity
