#pragma once
// Tunnels: TCP connections carried on two-way streams between two computers. The asking side
// opens a stream and names a target; the lending side checks it against its settings,
// connects and relays bytes. The net state counts the tunnels served here per computer.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include "core/base/clock.h"
#include "core/net/options.h"
#include "core/net/state.h"
#include "core/protocol/tunnel.h"
#include "core/proxy/tunnel.h"
#include "core/quic/connection.h"

namespace sk::net {

using namespace std::chrono_literals;

inline constexpr Duration kTunnelAnswerWait = 20s;
inline constexpr Duration kTunnelTargetWait = 17s;
inline constexpr Duration kTunnelStagger = 250ms;
inline constexpr Duration kTunnelRecheck = 2s;
inline constexpr std::uint32_t kTunnelFrameLimit = 4096;
inline constexpr std::size_t kTunnelRelayBuffer = 65'536;

// ---- the asking side

// Opens one stream on the connection, asks for host:port and waits for the answer; without a
// connection it is NotConnected at once. Runs on the connection's executor whatever the caller's.
asio::awaitable<proxy::TunnelOpen> request_with_answer(std::optional<quic::Connection> conn,
                                                       protocol::TunnelRequest request, Clock& clock);

// The session of `id` is looked up now; nothing is sent until the operation is awaited.
asio::awaitable<proxy::TunnelOpen> open_tunnel_request(NetState& net, const std::string& id, std::string host,
                                                       std::uint16_t port);

// An opener for the local proxy and the port forwards that opens every tunnel through `id`.
proxy::SharedOpener tunnel_opener(SharedNet net, std::string id);

// ---- the flow tables

std::map<std::string, std::uint64_t> copy_routes(NetState& net);
std::map<std::uint16_t, std::map<std::string, std::uint64_t>> copy_tunnel_table(NetState& net);
// The port-forward tunnels each computer opened since the last call, closed ones too.
std::map<std::string, std::uint64_t> take_forwards_opened(NetState& net);

// ---- the lending side

// True when the connection's two ends have one IP address (IPv4-mapped folded).
bool same_socket_address(const asio::ip::tcp::socket& socket);

// Serves one tunnel stream whose preamble has been read, to its end.
asio::awaitable<void> tunnel_task(quic::SendStream tx, quic::RecvStream rx, std::string peer, TunnelContext ctx,
                                  SharedNet net);

// The two-way accept loop: each stream the other computer opens gets a handler of its own.
asio::awaitable<void> accept_two_way_streams(quic::Connection conn, std::string peer, TunnelContext ctx,
                                             SharedNet net);

}  // namespace sk::net

namespace sk::tunnel {

// Where an accepted request goes.
struct InternetTarget {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const InternetTarget&, const InternetTarget&) = default;
};
struct LocalPort {
  std::uint16_t port = 0;
  friend bool operator==(const LocalPort&, const LocalPort&) = default;
};
struct Refusal {
  protocol::TunnelFailure kind = protocol::TunnelFailure::Other;
  std::string reason;
  friend bool operator==(const Refusal&, const Refusal&) = default;
};
using Target = std::variant<InternetTarget, LocalPort>;
using Verdict = std::variant<Target, Refusal>;

Verdict sharing_allowed(const protocol::TunnelRequest& request, bool sharing, const std::set<std::uint16_t>& open_ports,
                        std::string_view name);

using AddressSet = std::set<asio::ip::address>;

// An IPv4-mapped IPv6 address as the IPv4 address it carries; others unchanged.
asio::ip::address folded(const asio::ip::address& a);
// Addresses that never lead to another computer: unspecified, loopback, link-local, multicast,
// broadcast.
bool is_local_only(const asio::ip::address& a);
bool is_local_address(const asio::ip::address& a, const AddressSet& own);
// Every address of every interface the system lists, folded; blocking.
std::variant<AddressSet, std::string> own_addresses();

// One flow more or less; the internet ones post RoutingThrough when a computer's first opens
// or its last closes. A port forward's opening is also counted for the history.
void flow_table_update(net::NetState& net, const std::string& id);
void flow_table_remove(net::NetState& net, const std::string& id);
void record_flow(net::NetState& net, std::uint16_t port, const std::string& id);
void forget_flow(net::NetState& net, std::uint16_t port, const std::string& id);

// The own-address reading shared by the requests that arrive while one runs.
asio::awaitable<AddressSet> cached_own_addresses(Clock& clock);
// Replaces the reader behind the cache (tests); null restores the system's.
void set_own_address_reader(std::function<std::variant<AddressSet, std::string>()> reader);

}  // namespace sk::tunnel
