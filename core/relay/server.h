#pragma once
// The relay server: forwards QUIC packets between authenticated keys, keeps the address records
// they publish, and answers address probes on its UDP port. Runs on one executor.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>

#include "core/base/error.h"

namespace sk::relay {

struct ServerConfig {
  std::string listen = "127.0.0.1:0";  // ADDR:PORT, [v6]:PORT; port 0 takes a free one
  std::optional<std::string> tls_cert, tls_key;  // both: https
  std::optional<std::uint64_t> rate_limit;  // bytes per second each client may send
  std::uint64_t burst = 0;                   // bytes above the rate at once; 0: one second's worth
  std::chrono::milliseconds auth_timeout{10'000};
  std::size_t queue_limit = 256 * 1024;  // bytes waiting for one client; more are dropped
  std::size_t max_clients = 50'000;
  std::size_t max_unauthenticated = 2'000;
};

struct ServerStats {
  std::size_t connections = 0;
  std::size_t authenticated = 0;
  std::uint64_t forwarded = 0;  // packets handed to their receiver's queue
  std::uint64_t dropped = 0;    // packets dropped on a full queue or over the rate
  std::uint64_t refused = 0;    // connections cut off before or at authentication
};

// Splits "host:port" or "[v6]:port".
Result<asio::ip::tcp::endpoint> parse_listen(std::string_view text);

class Server {
 public:
  static Result<std::shared_ptr<Server>> start(const asio::any_io_executor& ex, ServerConfig config);
  virtual ~Server() = default;
  // "http://127.0.0.1:PORT" (https with a certificate).
  virtual std::string url() const = 0;
  virtual asio::ip::tcp::endpoint local() const = 0;
  // Read on the server's executor.
  virtual ServerStats stats() const = 0;
  // Closes the listener, the probe port and every client; call on the executor.
  virtual void stop() = 0;
};

}  // namespace sk::relay
