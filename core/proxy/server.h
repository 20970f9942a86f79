#pragma once
// One local TCP port on 127.0.0.1 and [::1] that programs send their traffic through another
// computer by: as a proxy (HTTP, CONNECT, SOCKS) or as a forward to one fixed target. Programs
// of other accounts are turned away. Dropping the LocalProxy stops the port and cuts its
// connections.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "core/base/error.h"
#include "core/proxy/tunnel.h"
#include "core/status/parts.h"

namespace sk::proxy {

struct ProxyStats {
  std::atomic<std::uint64_t> open{0};      // relaying now
  std::atomic<std::uint64_t> opened{0};    // taken on, turned-away ones included
  std::atomic<std::uint64_t> sent{0};      // into tunnels
  std::atomic<std::uint64_t> received{0};  // out of tunnels
  std::mutex mu;
  std::optional<std::string> last_error;  // guarded by mu
};
using SharedStats = std::shared_ptr<ProxyStats>;

ui::Snapshot read_shared_state(ProxyStats& stats);
// Logged at debug as "proxy: {}" and kept as the latest failure.
void set_last_error(ProxyStats& stats, std::string text);

// Whose program is at the other end of a connection. Unknown (no owner found, the table
// unreadable) is never taken as allowed.
struct OwnerAnswer {
  enum class Kind : std::uint8_t { Allowed, OtherAccount, Unknown } kind = Kind::Unknown;
  std::string name;  // OtherAccount: the account
};
// (the program's address, the proxy's address); blocking.
using OwnerCheck = std::function<OwnerAnswer(const asio::ip::tcp::endpoint&, const asio::ip::tcp::endpoint&)>;
using SharedOwnerCheck = std::shared_ptr<const OwnerCheck>;

namespace mode {
struct Proxy {
  std::uint16_t own_port = 0;
};
struct ForwardTo {
  std::string host;
  std::uint16_t port = 0;
};
}  // namespace mode
using ServeMode = std::variant<mode::Proxy, mode::ForwardTo>;

class LocalProxy {
 public:
  struct Core;
  LocalProxy() = default;
  LocalProxy(LocalProxy&&) noexcept = default;
  LocalProxy& operator=(LocalProxy&& o) noexcept;
  ~LocalProxy();
  std::uint16_t port() const { return port_; }
  const SharedStats& stats() const { return stats_; }
  // How many addresses it listens on (1 without IPv6 loopback).
  std::size_t listeners() const;

 private:
  friend Result<LocalProxy> serve_local_port(const asio::any_io_executor&, std::uint16_t, ServeMode, SharedOpener,
                                             SharedOwnerCheck);
  friend asio::awaitable<void> stop_proxy(LocalProxy proxy);
  void stop();
  std::shared_ptr<Core> core_;
  SharedStats stats_;
  std::uint16_t port_ = 0;
};

// Stops the port and cuts its connections; returns once nothing listens on it any more.
asio::awaitable<void> stop_proxy(LocalProxy proxy);

// Binds both addresses before it returns; port 0 lets the system choose.
Result<LocalProxy> serve_local_port(const asio::any_io_executor& ex, std::uint16_t port, ServeMode mode,
                                    SharedOpener opener, SharedOwnerCheck owner_check);

}  // namespace sk::proxy
