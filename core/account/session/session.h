#pragma once
// The signed-in account between runs: account.json in the configuration folder. The
// refresh token in it is sealed with a key of this user's own (session.key beside it,
// owner only), bound to the user id, so a copy of the file elsewhere unseals nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace sk::account {

struct AccountSession {
  std::string uid;
  std::string email;
  std::string name;
  std::string picture;
  std::string refresh_token;  // a secret

  friend bool operator==(const AccountSession&, const AccountSession&) = default;
};

inline constexpr std::string_view kSessionFile = "account.json";
inline constexpr std::string_view kSessionTemp = "account.json.tmp";
inline constexpr std::string_view kSessionKeyFile = "session.key";
// Larger files are not read: no session is that big.
inline constexpr std::size_t kMaxSessionFile = 1u << 20;

// Never fails; what goes wrong is logged and gives no session.
std::optional<AccountSession> load_account_session(const std::filesystem::path& config_dir);
Status save_account_session(const AccountSession& session, const std::filesystem::path& config_dir);
void remove_account_session(const std::filesystem::path& config_dir);

// The file's bytes read into a session, a sealed token opened with the folder's key. An
// error for text that is not the file's form; none for a form without a uid or token.
Result<std::optional<AccountSession>> parse_account_session(std::string_view bytes,
                                                            const std::filesystem::path& config_dir);
// The file's text for a session whose token is already sealed.
std::string account_session_text(const AccountSession& session, std::string_view sealed_token);

// Seals a token under the folder's session key (made when missing or not private),
// as standard Base64 text.
Result<std::string> seal_refresh_token(std::string_view token, const std::filesystem::path& config_dir);
// The token, or empty when the text is not Base64, the key is missing, not this user's own
// or readable by others, or the seal does not open.
std::string unseal_refresh_token(std::string_view sealed, const std::filesystem::path& config_dir);

}  // namespace sk::account
