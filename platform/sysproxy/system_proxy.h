#pragma once
// The system's proxy setting, which applications follow: pointed at the local proxy while this
// computer's traffic goes through another computer, and put back afterwards. The store behind it
// is the system's (the Internet Settings on Windows); here it is an in-memory one.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/error.h"

namespace sk::system_proxy {

// The values that make up the setting.
struct ProxyValues {
  bool enabled = false;
  std::optional<std::string> server;
  std::optional<std::string> bypass;
  friend bool operator==(const ProxyValues&, const ProxyValues&) = default;
};

// Where the setting lives, and where the program keeps the values it replaced.
class Store {
 public:
  virtual ~Store() = default;
  virtual Result<ProxyValues> read() = 0;
  virtual Result<void> write(const ProxyValues& values) = 0;
  virtual Result<std::optional<ProxyValues>> read_saved() = 0;
  virtual Result<void> write_saved(const std::optional<ProxyValues>& values) = 0;
  // Tells the applications that the setting changed.
  virtual void announce() {}
};
using SharedStore = std::shared_ptr<Store>;

// The setting in memory; a failure can be asked for, to stand in for a store that refuses.
class MemoryStore final : public Store {
 public:
  explicit MemoryStore(ProxyValues start = {}) : values_(std::move(start)) {}
  Result<ProxyValues> read() override;
  Result<void> write(const ProxyValues& values) override;
  Result<std::optional<ProxyValues>> read_saved() override;
  Result<void> write_saved(const std::optional<ProxyValues>& values) override;
  void announce() override;

  void fail_with(std::optional<std::string> error);
  ProxyValues values();
  std::optional<ProxyValues> saved();
  int announced();

 private:
  std::mutex mu_;
  ProxyValues values_;                 // guarded by mu_
  std::optional<ProxyValues> saved_;   // guarded by mu_
  std::optional<std::string> failure_; // guarded by mu_
  int announced_ = 0;                  // guarded by mu_
};

// The one store of this process.
SharedStore system_store();

// "http=127.0.0.1:{port};https=127.0.0.1:{port}".
std::string local_server_text(std::uint16_t port);

// True when the proxy is on and points at 127.0.0.1 on `port`; false, with a warning, when the
// setting cannot be read.
bool read_proxy_setting(Store& store, std::uint16_t port);
// Keeps the values it replaces and points http and https at 127.0.0.1:port, local addresses
// bypassed.
Result<void> point_to_local_forward(Store& store, std::uint16_t port);
// Where the proxy points at `port`: the kept values back, or the proxy off when none were kept.
Result<void> put_back_system_proxy(Store& store, std::uint16_t port);

}  // namespace sk::system_proxy
