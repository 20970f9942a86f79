#pragma once
// The current user's system proxy setting, which browsers follow: pointed at the
// local proxy while this computer's traffic goes through another computer, and
// put back afterwards from a saved copy. On Windows the setting is the Internet
// Settings registry values and WinINet's options of the default connection;
// both are reached through the small interfaces below, with in-memory fakes for
// the tests. This system has no such setting: its store says so.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.h"

namespace sk::system_proxy {

inline constexpr std::string_view kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr std::string_view kSavedKey = "Software\\Skerrivale\\SystemProxy";

// Windows error codes the logic tells apart.
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorMoreData = 234;

// HKEY_CURRENT_USER's values, answering as the registry does.
class Registry {
 public:
  virtual ~Registry() = default;
  struct Read {
    std::uint32_t code = kErrorSuccess;
    std::uint32_t bytes = 0;  // bytes given, or on kErrorMoreData the bytes needed
  };
  // A REG_SZ value into buf (its terminating NUL included in the count).
  virtual Read read_string(std::string_view key, std::string_view name, std::span<char16_t> buf) = 0;
  virtual Read read_dword(std::string_view key, std::string_view name, std::uint32_t& out) = 0;
  // A REG_BINARY value into buf.
  virtual Read read_binary(std::string_view key, std::string_view name, std::span<std::uint8_t> buf) = 0;
  // The text ends with its NUL. Writing creates the key.
  virtual std::uint32_t write_string(std::string_view key, std::string_view name, std::u16string_view text) = 0;
  virtual std::uint32_t write_dword(std::string_view key, std::string_view name, std::uint32_t value) = 0;
  virtual std::uint32_t delete_value(std::string_view key, std::string_view name) = 0;
};

// WinINet's per-connection options of the default connection.
class WinInet {
 public:
  virtual ~WinInet() = default;
  // The connection flags, asked through the UI option or the plain one; none when refused.
  virtual std::optional<std::uint32_t> query_flags(bool ui) = 0;
  // Sets flags, server and bypass in one call; false with the thread's last error when refused.
  virtual bool set_options(std::uint32_t flags, const std::optional<std::u16string>& server,
                           const std::optional<std::u16string>& bypass, std::uint32_t& last_error) = 0;
  // Tells running programs that the setting changed.
  virtual void notify_changed() = 0;
};

// Where the setting lives; unavailable where the system has none.
class Store {
 public:
  virtual ~Store() = default;
  virtual bool available() const { return true; }
  virtual Registry& registry() = 0;
  virtual WinInet& wininet() = 0;
};
using SharedStore = std::shared_ptr<Store>;

// The three proxy values; an absent one is a registry value that does not exist
// (and is deleted when written).
struct ProxyValues {
  std::optional<std::uint32_t> enable;  // ProxyEnable
  std::optional<std::string> server;    // ProxyServer
  std::optional<std::string> bypass;    // ProxyOverride
  friend bool operator==(const ProxyValues&, const ProxyValues&) = default;
};

// A registry in memory. Any operation on a value can be told to answer a code.
class MemoryRegistry final : public Registry {
 public:
  using Value = std::variant<std::u16string, std::uint32_t, std::vector<std::uint8_t>>;
  enum class Op : std::uint8_t { Read, Write, Delete };

  Read read_string(std::string_view key, std::string_view name, std::span<char16_t> buf) override;
  Read read_dword(std::string_view key, std::string_view name, std::uint32_t& out) override;
  Read read_binary(std::string_view key, std::string_view name, std::span<std::uint8_t> buf) override;
  std::uint32_t write_string(std::string_view key, std::string_view name, std::u16string_view text) override;
  std::uint32_t write_dword(std::string_view key, std::string_view name, std::uint32_t value) override;
  std::uint32_t delete_value(std::string_view key, std::string_view name) override;

  void set(std::string_view key, std::string_view name, Value v);
  std::optional<Value> get(std::string_view key, std::string_view name);
  void fail(std::string_view key, std::string_view name, Op op, std::uint32_t code);
  // The string value grows by this many units before every read.
  void grow_on_read(std::string_view key, std::string_view name, std::size_t units);
  int writes();

 private:
  using Name = std::pair<std::string, std::string>;
  std::mutex mu_;
  std::map<Name, Value> values_;                             // guarded by mu_
  std::map<std::pair<Name, Op>, std::uint32_t> failures_;    // guarded by mu_
  std::map<Name, std::size_t> growth_;                       // guarded by mu_
  int writes_ = 0;                                           // guarded by mu_
  std::optional<std::uint32_t> failure(const Name& n, Op op);
  template <typename T, typename Take>
  Read read_as(std::string_view key, std::string_view name, Take take);
};

class MemoryWinInet final : public WinInet {
 public:
  std::optional<std::uint32_t> query_flags(bool ui) override;
  bool set_options(std::uint32_t flags, const std::optional<std::u16string>& server,
                   const std::optional<std::u16string>& bypass, std::uint32_t& last_error) override;
  void notify_changed() override;

  struct Options {
    std::uint32_t flags = 1;
    std::optional<std::string> server, bypass;
    friend bool operator==(const Options&, const Options&) = default;
  };
  Options options();
  int notified();
  void refuse_queries(bool ui, bool plain);
  void refuse_set(std::optional<std::uint32_t> code);

 private:
  std::mutex mu_;
  Options options_;                        // guarded by mu_
  int notified_ = 0;                       // guarded by mu_
  bool refuse_ui_ = false, refuse_plain_ = false;  // guarded by mu_
  std::optional<std::uint32_t> refuse_set_;        // guarded by mu_
};

// The two fakes together, Internet Settings holding `start`.
class MemoryStore final : public Store {
 public:
  explicit MemoryStore(const ProxyValues& start = {});
  Registry& registry() override { return reg; }
  WinInet& wininet() override { return inet; }
  // Internet Settings' values as they stand.
  ProxyValues values();
  MemoryRegistry reg;
  MemoryWinInet inet;
};

// The one store of this process: the current user's on Windows, elsewhere one that is not available.
SharedStore system_store();

// "http=127.0.0.1:{p};https=127.0.0.1:{p};socks=127.0.0.1:{p}".
std::string local_server_text(std::uint16_t port);

// UTF-16 with its terminating NUL (an empty text is the NUL alone).
std::u16string to_wide(std::string_view text);

// The registry value operations, with the messages that name key, value and code.
Result<std::optional<std::string>> read_string_value(Registry& reg, std::string_view key, std::string_view name);
Result<std::optional<std::uint32_t>> read_dword_value(Registry& reg, std::string_view key, std::string_view name);
Result<void> write_string_value(Registry& reg, std::string_view key, std::string_view name, std::string_view text);
Result<void> write_dword_value(Registry& reg, std::string_view key, std::string_view name, std::uint32_t value);
Result<void> delete_value(Registry& reg, std::string_view key, std::string_view name);

Result<ProxyValues> read_proxy_values(Registry& reg, std::string_view key);
Result<void> write_proxy_values(Registry& reg, std::string_view key, const ProxyValues& v);
Result<bool> points_at_port(Registry& reg, std::uint16_t port);
Result<void> forget_saved_proxy(Registry& reg);
void apply_wininet_proxy(WinInet& inet, const ProxyValues& v);

// True when the setting points at the local proxy on `port`; false, with a
// warning, when it cannot be read, and false where there is no setting.
bool read_proxy_setting(Store& store, std::uint16_t port);
// Saves the values it replaces (unless they are this program's own) and points
// the setting at 127.0.0.1:port.
Result<void> point_to_local_forward(Store& store, std::uint16_t port);
// Where the setting points at `port`: the saved values back, or the proxy off
// when none were saved. Anything else is left alone.
Result<void> restore_system_proxy(Store& store, std::uint16_t port);

}  // namespace sk::system_proxy
