#pragma once
// One account sync: this computer's device document kept current, the other computers and
// the ones taken off the account read, and the shared settings and layout kept in step.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/account/account.h"
#include "core/base/error.h"
#include "core/config/config.h"
#include "core/config/rules.h"
#include "core/device/device_info.h"
#include "core/json/value.h"

namespace sk::account {

// One computer as the account lists it (and this computer as it tells the account).
struct AccountDevice {
  std::string id;
  std::string name;
  Os os = Os::Unknown;
  std::optional<std::string> platform;
  std::optional<std::string> relay;
  std::string app_version;
  std::uint64_t seen_at = 0;
  std::optional<std::uint8_t> battery;
  bool charging = false;

  friend bool operator==(const AccountDevice&, const AccountDevice&) = default;
};

struct SyncInput {
  AccountDevice device;
  SyncedPrefs prefs;
  Layout layout;
};

struct SyncResult {
  std::optional<Layout> layout;  // the account's, to be taken
  std::vector<AccountDevice> devices;  // the other computers, in the listing's order
  std::vector<std::string> revoked;    // ascending
  std::optional<SyncedPrefs> prefs;    // the account's, to be taken
};

struct SyncOutcome {
  enum class Kind : std::uint8_t { Synced, TakenOff, Failed };
  Kind kind = Kind::Failed;
  SyncResult result;            // with Synced
  std::optional<Error> error;   // with Failed; its cause the document store's error
};

inline constexpr std::uint64_t kStaleSeenMs = 120'000;
inline constexpr std::chrono::seconds kRevokedEvery{600};

// "macOS", "Windows", "Linux" or "Unknown", as the device document stores it.
std::string_view os_text(Os os);
// A device document read into a record; none when its id is not a computer key.
std::optional<AccountDevice> read_device(const json::Value& document);
// The eight fields written for this computer.
json::Value device_fields(const AccountDevice& device);
// Whether the listed document of this computer (null: none) must be written again.
bool device_is_stale(const json::Value* document, const AccountDevice& device);

// The caller holds the session lock; `revoked` is the slot's cache, made when absent.
asio::awaitable<SyncOutcome> sync_account(AccountState& account, SyncInput input, std::string id_token,
                                          std::string uid, std::optional<RevokedCache>& revoked);

}  // namespace sk::account
