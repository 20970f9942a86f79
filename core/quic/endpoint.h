#pragma once
// The one QUIC endpoint of this computer: bound UDP sockets, connections it dials and accepts.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "core/base/error.h"
#include "core/quic/connection.h"
#include "core/kit/watch.h"
#include "core/quic/path.h"
#include "core/quic/paths.h"
#include "core/quic/types.h"

namespace sk::quic {

namespace detail {
class EndpointCore;
struct TestAccess;
}

struct EndpointConfig {
  SecretKey secret_key{};  // the Ed25519 identity seed; its public half is the computer id
  std::shared_ptr<const TransportConfig> transport;  // null: the defaults
  std::vector<std::string> alpns;  // protocols accepted, most preferred first
  std::uint16_t port = 0;          // 0: a free port
  bool ipv4 = true, ipv6 = true;
  bool accept_incoming = true;
  std::size_t max_pending = 256;   // connections in their handshake or waiting to be accepted
  // Beneath QUIC (bind only): the relays kept, direct UDP (false: relay-only, no UDP socket at
  // all), custom transports, the path preference and the authorities an https relay is checked
  // against (none: the system's).
  RelayMap relays;
  bool direct = true;
  std::vector<std::shared_ptr<CustomTransport>> custom;
  PathPreference preference;
  std::optional<std::string> ca_file;
  std::shared_ptr<PacketTransport> direct_transport;  // in place of the UDP sockets (tests)
};

// A connection that has arrived and whose handshake runs; finish() waits for it.
class Incoming {
 public:
  Addr remote_address() const;
  // Where it comes from: an IP address, a relay with the dialler's key, or a custom address.
  RemoteAddr remote() const;
  asio::awaitable<ConnResult<Connection>> finish(std::chrono::milliseconds timeout);
  // Turns it away now.
  void refuse();

 private:
  friend class Endpoint;
  explicit Incoming(Connection c) : conn_(std::move(c)) {}
  Connection conn_;
};

// A shared handle. The last copy must go on the executor's thread (or once it no longer runs);
// it closes the endpoint.
class Endpoint {
 public:
  Endpoint() = default;
  // Binds UDP on all IPv4 and IPv6 addresses (unless `direct` is off) and the path layer.
  static Result<Endpoint> bind(const asio::any_io_executor& ex, EndpointConfig config);
  // Runs over a packet transport of the caller's (for tests and other carriers).
  static Result<Endpoint> bind_on(const asio::any_io_executor& ex, EndpointConfig config,
                                  std::shared_ptr<PacketTransport> transport);

  explicit operator bool() const { return core_ != nullptr; }
  PublicKey public_key() const;
  std::string id() const;  // the public key in 64 lower-case hex
  std::vector<Addr> local_addresses() const;
  const asio::any_io_executor& executor() const;

  // Dials every address at once; the first to complete the handshake wins. Fails unless the other
  // side proves `expected`.
  asio::awaitable<ConnResult<Connection>> dial(std::vector<Addr> addrs, PublicKey expected,
                                               std::vector<std::string> alpns,
                                               std::chrono::milliseconds timeout);
  // Dials every way the target names (its relay, or this endpoint's home relay, beside its IP and
  // custom addresses); a target without any is looked up by key on the relays first.
  asio::awaitable<ConnResult<Connection>> dial(DialTarget target, std::vector<std::string> alpns,
                                               std::chrono::milliseconds timeout);

  // The relays in use (the map's in order, then others), whole on every change; it ends with
  // the endpoint.
  kit::WatchReceiver<std::vector<RelayStatus>> relay_status() const;
  // How often relays have said they are cutting this endpoint's traffic to their rate; readable
  // from any thread.
  std::uint64_t relay_throttle_count() const;
  // The addresses other computers may reach this one at directly; none when relay-only.
  std::vector<Addr> own_addresses() const;
  // The next incoming connection; none once the endpoint is closed.
  asio::awaitable<std::optional<Incoming>> accept();

  // Closes every connection (code 0) and the sockets.
  void close();
  asio::awaitable<void> closed() const;
  bool is_closed() const;
  std::size_t connection_count() const;

 private:
  friend struct detail::TestAccess;
  static Result<Endpoint> make(const asio::any_io_executor& ex, EndpointConfig config,
                               std::shared_ptr<PacketTransport> transport, bool keyless);
  std::shared_ptr<detail::EndpointCore> core_;
  std::shared_ptr<PathLayer> paths_;  // null over a transport of the caller's
  std::shared_ptr<void> closer_;  // the last copy to go closes the endpoint
};

}  // namespace sk::quic
