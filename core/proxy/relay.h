#pragma once
// Carrying one served connection through its tunnel, and cutting it from outside.

#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/proxy/parse.h"
#include "core/proxy/server.h"

namespace sk::proxy::detail {

// A served connection: the program's socket and, once open, its tunnel. Used on its strand only.
struct Conn {
  explicit Conn(Socket s) : sock(std::move(s)) {}
  Socket sock;
  TunnelPtr tunnel;
  bool cut_done = false;
  // Ends every pending read and write on both sides.
  void cut();
};

// Relays until both ways end (`body` absent: CONNECT, SOCKS, forwards) or until the response
// ends (a plain request whose body is forwarded as `body` says); then cuts the connection.
asio::awaitable<void> relay(std::shared_ptr<Conn> c, std::string first, std::optional<Framing> body,
                            std::string body_start, ProxyStats& stats);

}  // namespace sk::proxy::detail
