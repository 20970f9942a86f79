#pragma once
// Reading what a program asks the local proxy for: HTTP (plain requests for http URLs and
// CONNECT) or SOCKS, told apart by the first byte; the tunnel opened; the program answered.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "core/proxy/tunnel.h"

namespace sk::proxy {

using Socket = asio::ip::tcp::socket;

// How a plain request's body ends: after `length` bytes, or with the last chunk.
struct Framing {
  bool chunked = false;
  std::uint64_t length = 0;
  friend bool operator==(const Framing&, const Framing&) = default;
};

namespace outcome {
// Nothing written to the program yet: the answer comes from the far end.
struct PlainRequest {
  Framing framing;
  std::string first;       // the rewritten head
  std::string body_start;  // body bytes read with the head
  TunnelPtr tunnel;
};
// Answered with success already; both ways unchanged from here.
struct Relay {
  std::string first;
  TunnelPtr tunnel;
};
struct Declined {
  std::string text;
};
struct Ended {};
}  // namespace outcome
using ProxyOutcome = std::variant<outcome::PlainRequest, outcome::Relay, outcome::Declined, outcome::Ended>;

// `first` is the connection's first byte, peeked and still unread.
asio::awaitable<ProxyOutcome> parse_proxy_request(std::uint8_t first, Socket& conn, TunnelOpener& opener,
                                                  std::uint16_t own_port);

struct RewrittenHead {
  std::string head;
  Framing framing;
};
// The head to send on (hop-by-hop headers dropped, "Connection: close" last), or why not.
std::variant<RewrittenHead, std::string> rewrite_request_head(std::string_view head);

// host and port of "user@host:port", "[v6]:port", a bare IPv6 address or "host"; none when unusable.
std::optional<std::pair<std::string, std::uint16_t>> parse_authority(std::string_view authority,
                                                                     std::uint16_t default_port);

// The size of one chunk-size line; none when it is invalid.
std::optional<std::uint64_t> parse_chunk_size(std::string_view line);

asio::awaitable<void> write_error_answer(Socket& conn, int status, std::string_view reason, std::string_view text);

// HTTP status and reason phrase, and SOCKS5 reply code, of an opening that failed.
std::pair<int, std::string_view> http_status_of(const TunnelOpen& failed);
std::uint8_t socks5_code_of(const TunnelOpen& failed);

namespace detail {
// Every byte, or false.
asio::awaitable<bool> write_all(Socket& conn, std::string_view bytes);
// Some bytes; 0 at the end or on a failure.
asio::awaitable<std::size_t> read_some(Socket& conn, std::span<std::uint8_t> into);
asio::awaitable<ProxyOutcome> socks5(Socket& conn, TunnelOpener& opener);
asio::awaitable<ProxyOutcome> socks4(Socket& conn, TunnelOpener& opener);
// "{host}:{port}: {sentence}"
std::string failed_text(std::string_view host, std::uint16_t port, const TunnelOpen& failed);
}  // namespace detail

}  // namespace sk::proxy
