#pragma once
// Plain values of the connectivity layer: addresses, buffers, settings, close errors and statistics.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <asio/ip/udp.hpp>

namespace sk::quic {

using Addr = asio::ip::udp::endpoint;
using Bytes = std::vector<std::uint8_t>;
// The 32-byte Ed25519 seed (secret key) and public key.
using SecretKey = std::array<std::uint8_t, 32>;
using PublicKey = std::array<std::uint8_t, 32>;

// The public half of an identity seed.
PublicKey public_key_of(const SecretKey& seed);
// A key as 64 lower-case hex digits (a computer id).
std::string key_to_hex(const PublicKey& key);
std::optional<PublicKey> key_from_hex(std::string_view hex);

enum class Congestion : std::uint8_t { Bbr, Cubic, NewReno };

// QUIC settings shared by every connection of an endpoint. Built once and never changed.
struct TransportConfig {
  // The largest UDP payload sent. Every connection starts at 1,200 bytes; path MTU discovery may
  // take it up to this: a 1,500-byte Ethernet frame less the IPv6 and UDP headers.
  std::size_t max_udp_payload() const { return std::max<std::size_t>(1452, initial_window / 10); }

  std::chrono::milliseconds idle_timeout{15'000};
  std::chrono::milliseconds keep_alive{5'000};
  std::chrono::milliseconds handshake_timeout{10'000};
  std::uint64_t max_bidi_streams = 1;     // concurrent streams the other side may open
  std::uint64_t max_uni_streams = 0;
  std::uint64_t stream_window = 8 * 1024 * 1024;  // receive window of one stream
  std::uint64_t connection_window = 256 * 1024;   // receive window of all streams together
  std::uint64_t send_window = 32 * 1024 * 1024;   // unacknowledged data queued, all streams
  Congestion congestion = Congestion::Bbr;
  // Congestion window at the start. ngtcp2 0.12 starts every controller at ten packets of the
  // largest payload it may send (at most 14,720 bytes), so it counts only above 14,520: below,
  // the window starts at ten packets of 1,452 bytes, the ceiling path MTU discovery needs.
  std::uint64_t initial_window = 12'000;
  double newreno_loss_reduction = 0.5;
  std::size_t max_datagram_frame = 65'535;        // 0: take no datagrams
  // The path layer beneath: a path silent this long is dropped; each gets a keep-alive this often.
  std::chrono::milliseconds path_idle_timeout{15'000};
  std::chrono::milliseconds path_keep_alive{5'000};
  std::size_t max_paths = 8;         // paths one connection keeps at once
  std::size_t max_candidates = 32;   // hole-punching candidates taken from the other side
  // Each try of a relay connection, from the lookup to the relay's welcome; none: the client's own.
  std::optional<std::chrono::milliseconds> relay_connect_timeout;
};

// Why a connection ended.
enum class CloseKind : std::uint8_t {
  VersionMismatch,    // no common QUIC version
  TransportError,     // this side found a protocol fault and closed
  ConnectionClosed,   // the other side closed the transport (a transport error code)
  ApplicationClosed,  // the other side closed with an application code
  Reset,              // stateless reset from the other side
  TimedOut,           // idle or handshake time-out, or a deadline of ours
  LocallyClosed,      // closed here (by this application or the endpoint)
  CidsExhausted,
};

std::string_view close_kind_name(CloseKind kind);

struct ConnectionError {
  CloseKind kind = CloseKind::LocallyClosed;
  std::uint64_t code = 0;
  std::string reason;
  // "closed by peer: 1 (rejected)" and so on.
  std::string to_string() const;
  friend bool operator==(const ConnectionError&, const ConnectionError&) = default;
};

enum class StreamErrorKind : std::uint8_t {
  Finished,        // the stream ended before the bytes asked for
  Reset,           // the other side reset its sending half (code)
  Stopped,         // the other side stopped reading (code)
  LocallyStopped,  // this side stopped or reset the half already
  ConnectionLost,  // the connection is gone (connection holds why)
};

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::ConnectionLost;
  std::uint64_t code = 0;
  ConnectionError connection;
  std::string to_string() const;
};

// A value or an error of the layer's own kinds, so callers can tell them apart.
template <typename T, typename E>
class [[nodiscard]] Expected {
 public:
  Expected(T v) : v_(std::in_place_index<0>, std::move(v)) {}
  Expected(E e) : v_(std::in_place_index<1>, std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  T* operator->() { return &value(); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

struct Done {};
template <typename T>
using StreamResult = Expected<T, StreamError>;
template <typename T>
using ConnResult = Expected<T, ConnectionError>;

// How another computer is reached beneath QUIC: an IP address, a relay with its key, or an
// address of a custom transport (the phone cable).
struct RelayPath {
  std::string relay;
  PublicKey endpoint_id{};
  friend bool operator==(const RelayPath&, const RelayPath&) = default;
};
struct CustomAddr {
  std::vector<std::uint8_t> bytes;
  std::uint64_t transport = 0;  // which custom transport
  friend bool operator==(const CustomAddr&, const CustomAddr&) = default;
  friend auto operator<=>(const CustomAddr&, const CustomAddr&) = default;
};
using RemoteAddr = std::variant<Addr, RelayPath, CustomAddr>;

// Where a dial goes: the key it must reach and every way known to reach it. With no address at
// all, the key is looked up on the relays.
struct DialTarget {
  PublicKey key{};
  std::vector<Addr> addrs;
  std::optional<std::string> relay_url;
  std::vector<CustomAddr> custom;
};

struct PathInfo {
  enum class Kind : std::uint8_t { Direct, Relay, Custom } kind = Kind::Direct;
  Addr remote;
  Addr local;
  std::optional<std::chrono::microseconds> rtt;
  bool selected = true;
  std::optional<std::string> relay_url;  // the relay's URL, for a relay path
  std::uint32_t id = 0;
  std::optional<CustomAddr> custom;  // a custom transport's path
  std::optional<asio::ip::address> local_ip;  // the local address a direct path leaves from, when known
  std::uint32_t scope_id = 0;  // of an IPv6 remote
};

// One relay in use and how its connection stands.
struct RelayStatus {
  enum class State : std::uint8_t { Connecting, Connected, Disconnected } state = State::Connecting;
  std::string url;
  std::string last_error;  // why it is disconnected
  friend bool operator==(const RelayStatus&, const RelayStatus&) = default;
};

struct ConnectionStats {
  std::chrono::microseconds rtt{0};  // smoothed RTT of the selected path
  std::uint64_t udp_datagrams_sent = 0;
  std::uint64_t udp_datagrams_received = 0;
  std::uint64_t packets_lost = 0;
  std::uint64_t cwnd = 0;
  std::uint64_t send_buffered = 0;  // written and not yet acknowledged, all streams
  std::uint64_t recv_buffered = 0;  // arrived and not yet read, all streams
};

}  // namespace sk::quic
