#pragma once
// For the tunnel tests: a TCP echo server on a loopback address and a round trip through a
// tunnel stream.

#include <array>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "core/proxy/tunnel.h"

namespace sk::net::testing {

using asio::ip::tcp;

// Echoes every connection on one loopback address until the context stops.
struct EchoServer {
  EchoServer(asio::io_context& io, const asio::ip::address& at, std::uint16_t port = 0) : acceptor(io) {
    tcp::endpoint ep(at, port);
    acceptor.open(ep.protocol());
    if (at.is_v6()) acceptor.set_option(asio::ip::v6_only(true));
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen();
    asio::co_spawn(io, serve(), asio::detached);
  }
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
  asio::awaitable<void> serve() {
    for (;;) {
      asio::error_code ec;
      auto s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      ++accepted;
      asio::co_spawn(acceptor.get_executor(), echo(std::move(s)), asio::detached);
    }
  }
  static asio::awaitable<void> echo(tcp::socket s) {
    std::array<char, 4096> buf;
    for (;;) {
      asio::error_code ec;
      auto n = co_await s.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      co_await asio::async_write(s, asio::buffer(buf.data(), n), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
  }
  tcp::acceptor acceptor;
  int accepted = 0;
};

// Sends the text through the tunnel, closes the sending side and reads what comes back.
inline asio::awaitable<std::string> round_trip(proxy::TunnelStream& t, std::string text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    auto n = co_await t.write_some(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(text.data()) + sent, text.size() - sent));
    if (!n.ok()) co_return "write failed";
    sent += n.value();
  }
  (void)t.shutdown_send();
  std::string back;
  std::array<std::uint8_t, 8192> buf;
  for (;;) {
    auto n = co_await t.read_some(buf);
    if (!n.ok() || n.value() == 0) break;
    back.append(reinterpret_cast<const char*>(buf.data()), n.value());
  }
  co_return back;
}

}  // namespace sk::net::testing
