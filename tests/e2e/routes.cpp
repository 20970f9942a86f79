/*
 * Takes a port forward and then an internet route through two running copies, and checks both with
 * real connections on loopback. Requests go out as JSON lines through the copies' windows, and the
 * Views that come back tell when the next step may start. An echo server on its own thread is the
 * far end of the forward, and a small blocking client plays the program that uses it. The first
 * step that fails ends the run with its reason.
 */
#include "tests/e2e/routes.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <atomic>
#include <thread>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

namespace sk::e2e {
namespace {

using asio::ip::tcp;

// Reads and writes give up after a few seconds instead of holding the driver.
void limit_waits(tcp::socket& s) {
  timeval tv{5, 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Sends back what arrives, one connection at a time, until it is dropped.
class EchoServer {
 public:
  // The acceptor already listens before the thread starts, so port() is valid at once and an early
  // connection waits in the queue.
  EchoServer() {
    thread_ = std::thread([this] {
      while (!stopping_) {
        asio::error_code ec;
        tcp::socket s(io_);
        acceptor_.accept(s, ec);
        if (ec) return;
        limit_waits(s);
        std::array<char, 4096> buf;
        for (;;) {
          const auto n = s.read_some(asio::buffer(buf), ec);
          // The far side closing also arrives as an error here; it ends this connection only, and
          // the outer loop accepts the next.
          if (ec || stopping_) break;
          asio::write(s, asio::buffer(buf.data(), n), ec);
          if (ec) break;
        }
      }
    });
  }
  ~EchoServer() {
    // The flag is set first, then the shutdown wakes a blocked accept. The join must come before
    // the members go, as the thread uses them.
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  // Must stay above acceptor_, which is built on it and has to be destroyed before it.
  asio::io_context io_;
  tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Port 0 lets the system choose. The acceptor closes on return, which leaves the number for a copy
// to listen on.
std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

// Connects to 127.0.0.1:port, writes `out` and gives back what comes before the far side closes,
// or `want` bytes, whichever comes first.
std::string exchange(std::uint16_t port, const std::string& out, std::size_t want) {
  asio::io_context io;
  tcp::socket s(io);
  asio::error_code ec;
  s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  // The failure is returned as text, so a caller comparing against expected bytes sees a mismatch
  // and can print the cause.
  if (ec) return "(connect: " + ec.message() + ")";
  limit_waits(s);
  asio::write(s, asio::buffer(out), ec);
  std::string got;
  std::array<char, 4096> buf;
  while (!ec && got.size() < want) {
    const auto n = s.read_some(asio::buffer(buf), ec);
    // On an error n is 0 and nothing is added. A whole read is kept, so the result can be longer
    // than want.
    got.append(buf.data(), n);
  }
  return got;
}

// The pointer leads into v and is good only while v lives; null means v has no forward on that
// local port.
const ui::ForwardState* forward_on(const ui::View& v, std::uint16_t port) {
  auto it = v.status.forwards.find(port);
  return it == v.status.forwards.end() ? nullptr : &it->second;
}

// peer is put in as it stands, without escaping, so it must hold no quote or backslash.
std::string forward_json(std::uint16_t local, const std::string& peer, std::uint16_t port) {
  return R"({"local_port":)" + std::to_string(local) + R"(,"peer":")" + peer +
         R"(","host":"localhost","port":)" + std::to_string(port) + R"(,"enabled":true})";
}

}  // namespace

std::string forwards_and_routes(const Copies& c) {
  EchoServer echo;
  const std::uint16_t local = free_port();
  // Used twice: in SetConfig's second place to add the forward, and in its first place to take it
  // away.
  const std::string forwards = R"("forwards":[)" + forward_json(local, c.id_b, echo.port()) + "]";
  // B opens the echo server's port to the computers it trusts; A forwards a port of its own there.
  c.b.send(R"({"SetConfig":[{},{"open_ports":[)" + std::to_string(echo.port()) + "]}]}");
  // The two copies take requests independently, so B's open port is awaited before A is told to
  // use it.
  if (!c.b.wait_view([&](const ui::View& v) { return v.config.open_ports.count(echo.port()) > 0; }, kStep))
    return "B's View never showed the open port";
  c.a.send(R"({"SetConfig":[{},{)" + forwards + "}]}");
  auto listening = [&](const ui::View& v) {
    auto* s = forward_on(v, local);
    return s && std::holds_alternative<ui::forward_state::Listening>(*s);
  };
  if (!c.a.wait_view(listening, kStep)) return "A's forward never showed Listening";
  const std::string text = "through B and back";
  if (auto back = exchange(local, text, text.size()); back != text) {
    std::string why;
    // This wait only gathers a reason for the message. If no error shows within five seconds, why
    // stays empty and the failure is reported all the same.
    c.a.wait_view([&](const ui::View& v) {
      auto* s = forward_on(v, local);
      auto* l = s ? std::get_if<ui::forward_state::Listening>(s) : nullptr;
      if (l && l->stats.last_error) why = *l->stats.last_error;
      return !why.empty();
    }, 5s);
    return "the forward brought back \"" + back + "\" (" + why + ")";
  }
  // The text is 18 bytes, so both counters must reach at least 18.
  auto counted = [&](const ui::View& v) {
    auto* s = forward_on(v, local);
    auto* l = s ? std::get_if<ui::forward_state::Listening>(s) : nullptr;
    return l && l->stats.sent >= text.size() && l->stats.received >= text.size();
  };
  if (!c.a.wait_view(counted, kStep)) return "A's View never counted the bytes of the forward";

  // A's traffic through B, whose sharing switch is off: B's own sentence comes back through A's
  // local proxy, so the request went all the way there.
  const std::uint16_t proxy_port = free_port();
  c.a.send(R"({"SetConfig":[{},{"proxy_port":)" + std::to_string(proxy_port) + "}]}");
  c.a.send(R"({"RouteInternet":")" + c.id_b + R"("})");
  // A route that carries an error does not count, so the wait goes on until the error is gone or
  // time runs out.
  auto routed = [&](const ui::View& v) {
    return v.status.routing && v.status.routing->via == c.id_b && v.status.routing->port == proxy_port &&
           !v.status.routing->error;
  };
  if (!c.a.wait_view(routed, kStep)) return "A's View never showed its traffic routed through B";
  const std::string connect = "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n\r\n";
  // 4096 is a ceiling, not an expected length: a shorter answer is returned once the connection
  // ends.
  const std::string answer = exchange(proxy_port, connect, 4096);
  if (answer.find("Internet sharing is switched off on") == std::string::npos)
    return "the proxy answered \"" + answer.substr(0, 200) + "\", without B's refusal";

  // Both taken back: the route first, then the forward.
  c.a.send(R"({"RouteInternet":null})");
  // The route must be seen gone before the forward is removed, so a failure names the right one.
  if (!c.a.wait_view([](const ui::View& v) { return !v.status.routing; }, kStep))
    return "A's View still shows a route after it was turned off";
  c.a.send(R"({"SetConfig":[{)" + forwards + "},{}]}");
  if (!c.a.wait_view([&](const ui::View& v) { return v.status.forwards.empty(); }, kStep))
    return "A's forward did not go";
  // The View alone does not prove the port is closed, so it is tried. A refused connection gives
  // the "(connect: ...)" text, which is not "x" and passes.
  if (exchange(local, "x", 1) == "x") return "the forward's port still carries bytes";
  return {};
}

}  // namespace sk::e2e
