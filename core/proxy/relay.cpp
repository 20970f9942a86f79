#include "core/proxy/relay.h"

#include <array>
#include <limits>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "core/kit/oneshot.h"

namespace sk::proxy::detail {

namespace {

constexpr std::size_t kRelayBuffer = 64 * 1024;
constexpr std::size_t kBodyBuffer = 8 * 1024;
constexpr std::size_t kMaxLine = 8192;

// Whole, counted in `sent`; a write that takes nothing is a failure.
asio::awaitable<bool> to_tunnel(Conn& c, std::string_view bytes, ProxyStats& stats) {
  while (!bytes.empty()) {
    auto n = co_await c.tunnel->write_some(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!n || *n == 0) co_return false;
    stats.sent += *n;
    bytes.remove_prefix(*n);
  }
  co_return true;
}

// Some bytes counted in `received`; 0 at the end or on a failure (then `failed` is set).
asio::awaitable<std::size_t> from_tunnel(Conn& c, std::span<std::uint8_t> into, ProxyStats& stats, bool& failed) {
  auto n = co_await c.tunnel->read_some(into);
  if (!n) {
    failed = true;
    co_return 0;
  }
  stats.received += *n;
  co_return *n;
}

// The program's side, from the bytes already read on.
struct BodyReader {
  Socket& sock;
  std::string buf;
  std::size_t pos = 0;
  asio::awaitable<bool> fill() {
    if (pos < buf.size()) co_return true;
    buf.assign(kBodyBuffer, '\0');
    pos = 0;
    const std::size_t n =
        co_await read_some(sock, std::span(reinterpret_cast<std::uint8_t*>(buf.data()), buf.size()));
    buf.resize(n);
    co_return n > 0;
  }
};

// Exactly n bytes on; an early end is a failure.
asio::awaitable<bool> copy_exact(BodyReader& r, Conn& c, std::uint64_t n, ProxyStats& stats) {
  while (n > 0) {
    if (!co_await r.fill()) co_return false;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, r.buf.size() - r.pos));
    if (!co_await to_tunnel(c, std::string_view(r.buf).substr(r.pos, take), stats)) co_return false;
    r.pos += take;
    n -= take;
  }
  co_return true;
}

// One line up to its LF, at most 8192 bytes; none when it ends first or runs longer.
asio::awaitable<std::optional<std::string>> read_line_limited(BodyReader& r) {
  std::string line;
  while (line.size() < kMaxLine) {
    if (!co_await r.fill()) co_return std::nullopt;
    const std::string_view avail = std::string_view(r.buf).substr(r.pos, kMaxLine - line.size());
    const auto nl = avail.find('\n');
    const std::size_t take = nl == std::string_view::npos ? avail.size() : nl + 1;
    line.append(avail.substr(0, take));
    r.pos += take;
    if (nl != std::string_view::npos) co_return line;
  }
  co_return std::nullopt;
}

asio::awaitable<bool> forward_body(BodyReader& r, Conn& c, Framing framing, ProxyStats& stats) {
  if (!framing.chunked) co_return co_await copy_exact(r, c, framing.length, stats);
  for (;;) {
    auto line = co_await read_line_limited(r);
    if (!line || !co_await to_tunnel(c, *line, stats)) co_return false;
    auto size = parse_chunk_size(*line);
    if (!size || *size > std::numeric_limits<std::uint64_t>::max() - 2) co_return false;
    if (*size == 0) break;
    if (!co_await copy_exact(r, c, *size + 2, stats)) co_return false;
  }
  for (;;) {  // trailers, up to the empty line
    auto line = co_await read_line_limited(r);
    if (!line || !co_await to_tunnel(c, *line, stats)) co_return false;
    if (*line == "\n" || *line == "\r\n") co_return true;
  }
}

asio::awaitable<void> program_to_tunnel(Conn& c, ProxyStats& stats) {
  std::vector<std::uint8_t> buf(kRelayBuffer);
  for (;;) {
    asio::error_code ec;
    const std::size_t n = co_await c.sock.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) {
      // The relay is over only once the other computer has it all: whoever ends the
      // connection on that must not cut the upload's tail.
      if (!c.cut_done && !co_await c.tunnel->finish()) c.cut();
      co_return;
    }
    if (ec || !co_await to_tunnel(c, std::string_view(reinterpret_cast<const char*>(buf.data()), n), stats))
      co_return c.cut();
  }
}

// `half_close`: the tunnel's end becomes the program's end of input; otherwise it ends the relay.
asio::awaitable<void> tunnel_to_program(Conn& c, ProxyStats& stats, std::size_t size, bool half_close) {
  std::vector<std::uint8_t> buf(size);
  for (;;) {
    bool failed = false;
    const std::size_t n = co_await from_tunnel(c, buf, stats, failed);
    if (n == 0) {
      if (failed || !half_close || c.cut_done) co_return c.cut();
      asio::error_code ec;
      c.sock.shutdown(Socket::shutdown_send, ec);
      if (ec && ec != asio::error::not_connected) c.cut();
      co_return;
    }
    if (!co_await write_all(c.sock, std::string_view(reinterpret_cast<const char*>(buf.data()), n))) co_return c.cut();
  }
}

asio::awaitable<void> plain_body(Conn& c, Framing framing, std::string body_start, ProxyStats& stats) {
  BodyReader r{c.sock, std::move(body_start)};
  if (!co_await forward_body(r, c, framing, stats)) c.cut();
}

asio::awaitable<void> then_signal(asio::awaitable<void> work, kit::OneshotSender<std::monostate> done) {
  co_await std::move(work);
  (void)done.send(std::monostate{});
}

// Both at once on this strand; returns once both have ended.
asio::awaitable<void> both(asio::awaitable<void> a, asio::awaitable<void> b) {
  auto [tx, rx] = kit::Oneshot<std::monostate>::make();
  asio::co_spawn(co_await asio::this_coro::executor, then_signal(std::move(b), std::move(tx)), asio::detached);
  co_await std::move(a);
  (void)co_await rx.async_recv();
}

}  // namespace

void Conn::cut() {
  if (cut_done) return;
  cut_done = true;
  asio::error_code ec;
  sock.shutdown(Socket::shutdown_both, ec);
  sock.close(ec);
  if (tunnel) tunnel->close();
}

asio::awaitable<void> relay(std::shared_ptr<Conn> c, std::string first, std::optional<Framing> body,
                            std::string body_start, ProxyStats& stats) {
  ++stats.open;
  const bool sent_first = co_await to_tunnel(*c, first, stats);
  if (sent_first && body) {
    auto up = plain_body(*c, *body, std::move(body_start), stats);
    auto down = tunnel_to_program(*c, stats, kBodyBuffer, false);
    co_await both(std::move(up), std::move(down));
  } else if (sent_first) {
    auto up = program_to_tunnel(*c, stats);
    auto down = tunnel_to_program(*c, stats, kRelayBuffer, true);
    co_await both(std::move(up), std::move(down));
  }
  --stats.open;
  c->cut();
}

}  // namespace sk::proxy::detail
