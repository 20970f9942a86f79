// SOCKS5 without authentication and SOCKS4/4a, connecting only.

#include <algorithm>
#include <array>

#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/base/text.h"
#include "core/proxy/parse.h"

namespace sk::proxy::detail {

namespace {

constexpr std::size_t kMaxField = 256;
constexpr std::string_view kEndless = "A SOCKS4 request that never ended.";

asio::awaitable<bool> read_exactly(Socket& conn, std::span<std::uint8_t> into) {
  asio::error_code ec;
  co_await asio::async_read(conn, asio::buffer(into.data(), into.size()), asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

// A zero-ended field: its text, or why not (an endless field; nothing for a failed read).
struct Field {
  std::optional<std::string> text;
  bool endless = false;
};
asio::awaitable<Field> read_nul_terminated(Socket& conn) {
  std::string bytes;
  for (;;) {
    std::array<std::uint8_t, 1> b{};
    if (!co_await read_exactly(conn, b)) co_return Field{};
    if (b[0] == 0) co_return Field{text::lossy_utf8(bytes), false};
    if (bytes.size() == kMaxField) co_return Field{std::nullopt, true};
    bytes.push_back(static_cast<char>(b[0]));
  }
}

asio::awaitable<void> write_socks5_reply(Socket& conn, std::uint8_t code) {
  const std::array<char, 10> reply{5, static_cast<char>(code), 0, 1, 0, 0, 0, 0, 0, 0};
  (void)co_await write_all(conn, std::string_view(reply.data(), reply.size()));
}

asio::awaitable<void> write_socks4_reply(Socket& conn, std::uint8_t code, std::span<const std::uint8_t> port_and_addr) {
  std::string reply{'\0', static_cast<char>(code)};
  reply.append(reinterpret_cast<const char*>(port_and_addr.data()), port_and_addr.size());
  (void)co_await write_all(conn, reply);
}

std::uint16_t port_of(std::uint8_t hi, std::uint8_t lo) { return static_cast<std::uint16_t>(hi << 8 | lo); }

// The form RFC 5952 recommends, which the system's own formatter departs from for addresses
// whose first 96 bits are zero: lower-case groups without leading zeros, the first longest run
// of two or more zero groups as "::", and only a mapped IPv4 address in dotted form.
std::string ipv6_text(const asio::ip::address_v6::bytes_type& b) {
  if (std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) && b[10] == 0xff && b[11] == 0xff)
    return fmt::format("::ffff:{}.{}.{}.{}", b[12], b[13], b[14], b[15]);
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = unsigned{b[2 * i]} << 8 | b[2 * i + 1];
  std::size_t run_at = 8, run_len = 1;  // runs of one group are written out
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > run_len) {
      run_at = i;
      run_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == run_at) {
      out += "::";
      i += run_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", groups[i]);
  }
  return out;
}

}  // namespace

asio::awaitable<ProxyOutcome> socks5(Socket& conn, TunnelOpener& opener) {
  std::array<std::uint8_t, 2> greeting{};
  if (!co_await read_exactly(conn, greeting)) co_return outcome::Ended{};
  std::vector<std::uint8_t> methods(greeting[1]);
  if (!co_await read_exactly(conn, methods)) co_return outcome::Ended{};
  if (std::find(methods.begin(), methods.end(), 0) == methods.end()) {
    (void)co_await write_all(conn, std::string_view("\x05\xff", 2));
    co_return outcome::Declined{"A program insisted on authenticating with the proxy."};
  }
  if (!co_await write_all(conn, std::string_view("\x05\x00", 2))) co_return outcome::Ended{};

  std::array<std::uint8_t, 4> request{};
  if (!co_await read_exactly(conn, request)) co_return outcome::Ended{};
  if (request[0] != 5) co_return outcome::Declined{"A SOCKS5 request from a different version."};
  std::string host;
  switch (request[3]) {
    case 1: {
      asio::ip::address_v4::bytes_type a{};
      if (!co_await read_exactly(conn, a)) co_return outcome::Ended{};
      host = asio::ip::address_v4(a).to_string();
      break;
    }
    case 3: {
      std::array<std::uint8_t, 1> len{};
      if (!co_await read_exactly(conn, len)) co_return outcome::Ended{};
      std::vector<std::uint8_t> name(len[0]);
      if (!co_await read_exactly(conn, name)) co_return outcome::Ended{};
      host = text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
      break;
    }
    case 4: {
      asio::ip::address_v6::bytes_type a{};
      if (!co_await read_exactly(conn, a)) co_return outcome::Ended{};
      host = ipv6_text(a);
      break;
    }
    default:
      co_await write_socks5_reply(conn, 8);
      co_return outcome::Declined{
          fmt::format("A SOCKS5 address of a kind the proxy does not know ({}).", request[3])};
  }
  std::array<std::uint8_t, 2> port{};
  if (!co_await read_exactly(conn, port)) co_return outcome::Ended{};
  if (request[1] != 1) {
    co_await write_socks5_reply(conn, 7);
    co_return outcome::Declined{
        fmt::format("A program asked for SOCKS command {}; only connecting is supported.", request[1])};
  }
  const std::uint16_t p = port_of(port[0], port[1]);
  TunnelOpen got = co_await opener.open(host, p);
  if (auto* t = std::get_if<TunnelPtr>(&got)) {
    co_await write_socks5_reply(conn, 0);
    co_return outcome::Relay{std::string(), std::move(*t)};
  }
  co_await write_socks5_reply(conn, socks5_code_of(got));
  co_return outcome::Declined{failed_text(host, p, got)};
}

asio::awaitable<ProxyOutcome> socks4(Socket& conn, TunnelOpener& opener) {
  std::array<std::uint8_t, 8> request{};
  if (!co_await read_exactly(conn, request)) co_return outcome::Ended{};
  const auto where = std::span<const std::uint8_t>(request).subspan(2);
  Field user = co_await read_nul_terminated(conn);
  if (user.endless) co_return outcome::Declined{std::string(kEndless)};
  if (!user.text) co_return outcome::Ended{};
  std::string host;
  if (request[4] == 0 && request[5] == 0 && request[6] == 0 && request[7] != 0) {
    Field name = co_await read_nul_terminated(conn);
    if (name.endless) co_return outcome::Declined{std::string(kEndless)};
    if (!name.text) co_return outcome::Ended{};
    host = std::move(*name.text);
  } else {
    host = asio::ip::address_v4({request[4], request[5], request[6], request[7]}).to_string();
  }
  if (request[1] != 1) {
    co_await write_socks4_reply(conn, 91, where);
    co_return outcome::Declined{
        fmt::format("A program asked for SOCKS4 command {}; only connecting is supported.", request[1])};
  }
  const std::uint16_t p = port_of(request[2], request[3]);
  TunnelOpen got = co_await opener.open(host, p);
  if (auto* t = std::get_if<TunnelPtr>(&got)) {
    co_await write_socks4_reply(conn, 90, where);
    co_return outcome::Relay{std::string(), std::move(*t)};
  }
  co_await write_socks4_reply(conn, 91, where);
  co_return outcome::Declined{failed_text(host, p, got)};
}

}  // namespace sk::proxy::detail
