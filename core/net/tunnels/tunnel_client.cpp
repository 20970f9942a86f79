// The asking side of a tunnel: one stream per TCP connection, a request and one answer, then
// the stream as a byte stream for the local proxy.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/kit/oneshot.h"
#include "core/kit/select.h"
#include "core/kit/time.h"
#include "core/net/sessions/framing.h"
#include "core/net/tunnels/stream_pipe.h"
#include "core/net/tunnels/tunnel.h"

namespace sk::net {

namespace {

constexpr std::int32_t kLowest = std::numeric_limits<std::int32_t>::min();

using Halves = StreamHalves;

template <typename T>
asio::awaitable<std::optional<T>> wrapped(asio::awaitable<T> op) {
  co_return co_await std::move(op);
}

// Runs op on ex and resumes on the caller's executor; the stream layer is used on its own
// executor only.
template <typename T>
asio::awaitable<T> on_executor(const asio::any_io_executor& ex, asio::awaitable<T> op) {
  if ((co_await asio::this_coro::executor) == ex) co_return co_await std::move(op);
  // (What co_spawn hands back must be default-constructible.)
  auto run = wrapped(std::move(op));
  auto got = co_await asio::co_spawn(ex, std::move(run), asio::use_awaitable);
  co_return std::move(*got);
}

// What the exchange opened, so the deadline can end it.
struct Exchange {
  std::optional<Halves> halves;
  bool gave_up = false;
  // Stops both halves; a wait of the exchange on them then ends, and the exchange drops them.
  void end() {
    if (!halves) return;
    halves->rx.stop(0);
    halves->tx.reset(0);
  }
};

proxy::TunnelOpen failed(std::string text) { return proxy::open::Failed{std::move(text)}; }

asio::awaitable<void> exchange(quic::Connection conn, std::string text, std::shared_ptr<Exchange> st,
                               kit::OneshotSender<proxy::TunnelOpen> done, Clock& clock) {
  auto finish = [&](proxy::TunnelOpen outcome) {
    if (!st->gave_up) (void)done.send(std::move(outcome));
  };
  auto opened = co_await conn.open_bi();
  if (!opened) {
    finish(failed(opened.error().to_string()));
    co_return;
  }
  if (st->gave_up) {
    opened.value().recv.stop(0);
    opened.value().send.reset(0);
    co_return;
  }
  st->halves = Halves{std::move(opened.value().send), std::move(opened.value().recv)};
  st->halves->tx.set_priority(kLowest);
  const std::uint8_t preamble[9] = {'S', 'K', 'S', 'T', 'R', 'E', 'A', 'M', 2};
  if (auto w = co_await write_stream_frame(st->halves->tx, preamble); !w.ok()) {
    finish(failed(w.error().to_string()));
    co_return;
  }
  if (st->gave_up) co_return;
  const std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto w = co_await write_stream_frame(st->halves->tx, body); !w.ok()) {
    finish(failed(w.error().to_string()));
    co_return;
  }
  if (st->gave_up) co_return;
  auto frame = co_await read_stream_frame(st->halves->rx, kTunnelFrameLimit, clock);
  if (st->gave_up) co_return;
  if (!frame.ok()) {
    finish(failed(frame.error().to_string()));
    co_return;
  }
  const auto& b = frame.value();
  auto reply = protocol::read_tunnel_reply(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  if (!reply.ok()) {
    finish(failed(reply.error().to_string()));
    co_return;
  }
  if (!reply.value().ok) {
    st->end();
    st->halves.reset();
    finish(std::move(reply.value()));
    co_return;
  }
  Halves h = std::move(*st->halves);
  st->halves.reset();
  finish(proxy::TunnelPtr(std::make_unique<StreamPipe>(conn.executor(), std::move(h))));
}

asio::awaitable<proxy::TunnelOpen> request_here(quic::Connection conn, std::string text, Clock& clock) {
  auto st = std::make_shared<Exchange>();
  auto [done_tx, done_rx] = kit::Oneshot<proxy::TunnelOpen>::make();
  asio::co_spawn(conn.executor(), exchange(conn, std::move(text), st, std::move(done_tx), clock), asio::detached);
  kit::Deadline deadline(clock, clock.now() + kTunnelAnswerWait);
  auto got = co_await kit::select(done_rx, deadline);
  if (got.index() == 0) {
    auto& outcome = std::get<0>(got);
    if (outcome) co_return std::move(*outcome);
    co_return failed("the request ended without an answer");
  }
  st->gave_up = true;
  st->end();
  co_return failed("no answer in time");
}

class PeerOpener final : public proxy::TunnelOpener {
 public:
  PeerOpener(SharedNet net, std::string id) : net_(std::move(net)), id_(std::move(id)) {}
  asio::awaitable<proxy::TunnelOpen> open(std::string host, std::uint16_t port) override {
    co_return co_await open_tunnel_request(*net_, id_, std::move(host), port);
  }

 private:
  SharedNet net_;
  std::string id_;
};

}  // namespace

asio::awaitable<proxy::TunnelOpen> request_with_answer(std::optional<quic::Connection> conn,
                                                       protocol::TunnelRequest request, Clock& clock) {
  if (!conn || !*conn) co_return proxy::open::NotConnected{};
  quic::Connection c = std::move(*conn);
  const auto ex = c.executor();
  auto encoded = protocol::encode_tunnel_request(request);
  auto op = request_here(c, std::move(encoded), clock);
  co_return co_await on_executor(ex, std::move(op));
}

asio::awaitable<proxy::TunnelOpen> open_tunnel_request(NetState& net, const std::string& id, std::string host,
                                                       std::uint16_t port) {
  // Looked up now, under the session table's lock; the request itself runs when awaited.
  std::optional<quic::Connection> conn = connection_of(net, id);
  return request_with_answer(std::move(conn), protocol::TunnelRequest{std::move(host), port}, *net.clock);
}

proxy::SharedOpener tunnel_opener(SharedNet net, std::string id) {
  return std::make_shared<PeerOpener>(std::move(net), std::move(id));
}

}  // namespace sk::net
