/*
 * Keeps the signed-in account on disk as JSON whose refresh token is encrypted with
 * XChaCha20-Poly1305 under a key file in the same folder. Saving gets or makes the key, seals the
 * token, writes a temporary file and renames it over the account file; loading checks the size,
 * reads, parses and unseals. Only the saving side creates a key: unsealing reads what is there and
 * gives an empty token on failure, which parsing turns into no session. The functions share no
 * state in memory, so the folder passed in is what ties a seal to its key.
 */
#include "core/account/session/session.h"

#include <sodium.h>

#include <array>
#include <system_error>

#include "core/account/session/session_files.h"
#include "core/base/encoding.h"
#include "core/base/log.h"
#include "core/config/files/files.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace sk::account {
namespace {

constexpr std::string_view kTarget = "skerrivale_core::account::session";
using Key = std::array<std::uint8_t, crypto_aead_xchacha20poly1305_ietf_KEYBYTES>;

// Binds a seal to the user that made it.
std::string user_data() { return detail::user_binding(); }

// Clears the key on every way out of its scope, the early error returns of private_key included. A
// copy handed to a caller is the caller's to wipe.
struct WipedKey {
  Key key{};
  ~WipedKey() { sodium_memzero(key.data(), key.size()); }
};

std::optional<Key> key_from_text(std::string_view text) {
  // The form is 64 hex digits and a newline, just as private_key writes it. The digits are cut out
  // by position, so the length must be right first.
  if (text.size() != 65 || text.back() != '\n') return std::nullopt;
  auto bytes = encoding::from_hex_lower(text.substr(0, 64));
  if (!bytes || bytes->size() != 32) return std::nullopt;
  Key key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  // The decoded bytes are a second copy of the key on the heap, cleared before the vector frees
  // them.
  sodium_memzero(bytes->data(), bytes->size());
  return key;
}

// The folder's key when it is a regular file of this user's own that nobody else may read.
std::optional<Key> read_private_key(const std::filesystem::path& dir) {
  auto text = detail::read_private_file(dir / kSessionKeyFile, 65);
  if (!text) return std::nullopt;
  std::optional<Key> key = key_from_text(*text);
  // Wiped before the result is looked at, so text that turned out to be no key is cleared too.
  sodium_memzero(text->data(), text->size());
  return key;
}

// The folder's private key, or a fresh one put in place of a missing or loose file.
Result<Key> private_key(const std::filesystem::path& dir) {
  // Another process may place its key between the read and the placement here. Placement then
  // fails with file_exists and the next round reads that key, so both use the same one. The count
  // bounds the loop if the name keeps changing.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (auto key = read_private_key(dir)) return *key;
    const std::filesystem::path path = dir / kSessionKeyFile;
    // Chooses the form of placement: a taken name is replaced, while a free one must still be free
    // when the new key arrives.
    const bool present = detail::name_present(path);

    WipedKey fresh;
    // sodium_init gives 1 when the library is already set up, so only a negative result is a
    // failure and calling it again each round does no harm.
    if (sodium_init() < 0) return Error("the system's random source is not available");
    randombytes_buf(fresh.key.data(), fresh.key.size());
    std::string text = encoding::hex_lower(fresh.key) + "\n";
    auto tmp = fsutil::write_new_temp_flushed(dir, kSessionKeyFile, text);
    sodium_memzero(text.data(), text.size());
    if (!tmp) return std::move(tmp).error().wrap(fmt::format("writing {}", fsutil::path_text(path)));
    // A missing key is put in place without replacing so that two copies at once agree
    // on one; a loose one is replaced, as whatever it sealed is lost anyway.
    const std::error_code placed = detail::put_in_place(*tmp, path, /*replace=*/present);
    if (!placed) {
      (void)fsutil::sync_dir(dir);
      // The result takes its copy before the destructor of fresh clears the original.
      return fresh.key;
    }
    if (placed != std::errc::file_exists) {
      return fsutil::system_error(placed).wrap(fmt::format("writing {}", fsutil::path_text(path)));
    }
  }
  return Error(fmt::format("writing {}", fsutil::path_text(dir / kSessionKeyFile)),
               Error("the session key keeps changing"));
}

Error unreadable(std::string text) { return Error(std::move(text)); }

}  // namespace

// Lays out nonce, ciphertext and tag in one buffer and encodes it whole. A token of 10 bytes gives
// 24 + 10 + 16 = 50 bytes, or 68 characters of Base64.
Result<std::string> seal_refresh_token(std::string_view token, const std::filesystem::path& dir) {
  SK_TRY(Key key, private_key(dir));
  // The user binding is authenticated but not stored in the output, so unsealing must work out the
  // same bytes again or the tag will not match.
  const std::string ad = user_data();
  std::vector<std::uint8_t> out(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + token.size() +
                                crypto_aead_xchacha20poly1305_ietf_ABYTES);
  std::uint8_t* nonce = out.data();
  randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      out.data() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &written,
      reinterpret_cast<const unsigned char*>(token.data()), token.size(),
      reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr, nonce, key.data());
  sodium_memzero(key.data(), key.size());
  return encoding::base64_encode(out);
}

// An empty result stands for every failure and also for a sealed empty token;
// parse_account_session takes both as signed out.
std::string unseal_refresh_token(std::string_view sealed, const std::filesystem::path& dir) {
  auto bytes = encoding::base64_decode(sealed);
  constexpr std::size_t overhead =
      crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES;
  // Fewer than 24 + 16 = 40 bytes cannot hold a nonce and a tag, and the subtraction that sizes
  // the token below would wrap around.
  if (!bytes || bytes->size() < overhead) return {};
  auto key = read_private_key(dir);
  if (!key) return {};
  const std::string ad = user_data();
  std::string token(bytes->size() - overhead, '\0');
  unsigned long long opened = 0;
  // The nonce is read from the front of the buffer and the rest is ciphertext with its tag.
  // Another key, another user binding or a changed byte gives a non-zero result.
  const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(token.data()), &opened, nullptr,
      bytes->data() + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
      bytes->size() - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
      reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), bytes->data(), key->data());
  sodium_memzero(key->data(), key->size());
  if (rc != 0) {
    sodium_memzero(token.data(), token.size());
    return {};
  }
  token.resize(opened);
  return token;
}

Result<std::optional<AccountSession>> parse_account_session(std::string_view bytes,
                                                            const std::filesystem::path& dir) {
  auto tree = json::parse<json::Content>(bytes);
  if (!tree) return std::move(tree).error();
  const json::Content::Object* members = tree->if_object();
  if (!members) return unreadable("the file does not hold an object");

  struct Field {
    std::string_view name;
    std::string value;
    bool seen = false;
  };
  // The slots are picked by index below, so this order and those indices must change together.
  std::array<Field, 6> fields{{{"uid"}, {"email"}, {"name"}, {"picture"}, {"refresh_token_protected"},
                               {"refresh_token"}}};
  for (const auto& [name, value] : *members) {
    // A name that matches no slot is passed over whatever its value's type, so unknown members do
    // no harm.
    for (Field& f : fields) {
      if (f.name != name) continue;
      if (f.seen) return unreadable(fmt::format("duplicate field `{}`", f.name));
      const std::string* text = value.if_string();
      if (!text) return unreadable(fmt::format("the field `{}` is not a text", f.name));
      f.value = *text;
      f.seen = true;
    }
  }
  AccountSession s{fields[0].value, fields[1].value, fields[2].value, fields[3].value, {}};
  // A sealed token takes precedence by being present, not by opening: if it fails to open, a plain
  // token beside it is not used instead.
  s.refresh_token = fields[4].seen ? unseal_refresh_token(fields[4].value, dir) : fields[5].value;
  sodium_memzero(fields[5].value.data(), fields[5].value.size());
  if (s.uid.empty() || s.refresh_token.empty()) return std::optional<AccountSession>();
  return std::optional<AccountSession>(std::move(s));
}

// Leaves s.refresh_token out and writes only the sealed text, so a session loaded from a plain
// token is saved in the sealed form.
std::string account_session_text(const AccountSession& s, std::string_view sealed_token) {
  std::string out = "{";
  auto member = [&](std::string_view name, std::string_view value, bool last) {
    json::append_quoted(out, name);
    out += ':';
    json::append_quoted(out, value);
    out += last ? '}' : ',';
  };
  member("uid", s.uid, false);
  member("email", s.email, false);
  member("name", s.name, false);
  member("picture", s.picture, false);
  member("refresh_token_protected", sealed_token, true);
  return out;
}

std::optional<AccountSession> load_account_session(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kSessionFile;
  std::error_code ec;
  // An error here, such as a missing file, is left for the read below to tell apart. A file of
  // exactly 1048576 bytes is still read.
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaxSessionFile) {
    log::warn(kTarget, "account file is unreadable ({}); signing out",
              fmt::format("the file is larger than {} bytes", kMaxSessionFile));
    return std::nullopt;
  }
  fsutil::ReadFile read = fsutil::read_file_with_retry(path);
  if (read.not_found()) return std::nullopt;
  if (!read.ok()) {
    log::warn(kTarget, "the account file would not open ({}); signed out for this run",
              read.error().to_string());
    return std::nullopt;
  }
  auto parsed = parse_account_session(read.bytes, dir);
  // Cleared before the error check, because the bytes may hold a plain token even when parsing
  // fails.
  sodium_memzero(read.bytes.data(), read.bytes.size());
  if (!parsed) {
    log::warn(kTarget, "account file is unreadable ({}); signing out", parsed.error().to_string());
    return std::nullopt;
  }
  return std::move(*parsed);
}

// The account file is not touched before the rename, so a failure up to there leaves its former
// bytes in place.
Status save_account_session(const AccountSession& session, const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fsutil::system_error(ec);
  const std::filesystem::path tmp = dir / kSessionTemp;
  const std::filesystem::path path = dir / kSessionFile;
  (void)detail::remove_name(tmp);

  SK_TRY(std::string sealed, seal_refresh_token(session.refresh_token, dir));
  const std::string text = account_session_text(session, sealed);
  if (Status w = fsutil::write_file_flushed(tmp, text, /*owner_only=*/true); !w) {
    return std::move(w).error().wrap(fmt::format("writing {}", fsutil::path_text(tmp)));
  }
  if (const std::error_code renamed = detail::rename_over(tmp, path)) {
    Error e = fsutil::system_error(renamed);
    return std::move(e).wrap(fmt::format("writing {}", fsutil::path_text(path)));
  }
  (void)fsutil::sync_dir(dir);
  return {};
}

// Leaves the key file where it is, so a later save can use the same key again.
void remove_account_session(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kSessionFile;
  const std::error_code code = detail::remove_name(path);
  if (!code || code == std::errc::no_such_file_or_directory) return;
  log::warn(kTarget, "could not remove {}: {}", fsutil::path_text(path), fsutil::system_error(code).to_string());
}

}  // namespace sk::account
