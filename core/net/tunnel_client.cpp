// The asking side of a tunnel: one stream per TCP connection, a request and one answer, then
// the stream as a byte stream for the local proxy.

#include <cstring>
#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/kit/channel.h"
#include "core/kit/oneshot.h"
#include "core/kit/select.h"
#include "core/kit/time.h"
#include "core/net/framing.h"
#include "core/net/tunnel.h"

namespace sk::net {

namespace {

constexpr std::int32_t kLowest = std::numeric_limits<std::int32_t>::min();

struct Halves {
  quic::SendStream tx;
  quic::RecvStream rx;
};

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
  auto got = co_await asio::co_spawn(ex, wrapped(std::move(op)), asio::use_awaitable);
  co_return std::move(*got);
}

// The stream's halves stay on the connection's executor, where two pumps move bytes between
// them and two bounded queues that the proxy's side (on any executor) takes from and adds to.
// A read can thus overlap the previous write, and a hand-over between threads happens per
// batch rather than per call. The queues bound what waits between the two sides, so a reader
// that stops still stops its writer.
constexpr std::size_t kUpItem = 256 * 1024;     // at most this much per write taken
constexpr std::size_t kUpQueue = 8;             // writes waiting for the stream
constexpr std::size_t kDownBatch = 256 * 1024;  // read from the stream in one go
constexpr std::size_t kDownQueue = 4;           // batches waiting for the proxy

struct DownBatch {
  std::vector<Bytes> pieces;
  bool end = false;  // the other side finished its sending half
};

// Why the stream stopped, readable from either side.
struct Failure {
  std::mutex mu;
  std::string text;  // guarded by mu
  void set(std::string t) {
    std::lock_guard lock(mu);
    if (text.empty()) text = std::move(t);
  }
  std::string get() {
    std::lock_guard lock(mu);
    return text.empty() ? std::string("the tunnel's stream has ended") : text;
  }
};

asio::awaitable<void> pump_up(std::shared_ptr<Halves> h, kit::Receiver<Bytes> in, std::shared_ptr<Failure> failure) {
  for (;;) {
    auto first = co_await in.async_recv();
    if (!first) {
      // Every write has been taken and the proxy's side is done: the end goes after them. (A
      // stream reset meanwhile refuses it, which is what we want.)
      (void)h->tx.finish();
      co_return;
    }
    std::vector<Bytes> batch;
    std::size_t bytes = first->size();
    batch.push_back(std::move(*first));
    while (bytes < kUpItem * 2) {
      auto more = in.try_recv();
      if (!more) break;
      bytes += more.item->size();
      batch.push_back(std::move(*more.item));
    }
    if (auto w = co_await h->tx.write_owned(std::move(batch)); !w) {
      failure->set(w.error().to_string());
      co_return;  // dropping `in` turns the proxy's next write away
    }
  }
}

asio::awaitable<void> pump_down(std::shared_ptr<Halves> h, kit::Sender<DownBatch> out,
                                std::shared_ptr<Failure> failure) {
  for (;;) {
    DownBatch batch;
    auto got = co_await h->rx.read_chunk(kDownBatch);
    if (!got) {
      failure->set(got.error().to_string());
      co_return;  // the queue closes without its end: the proxy's read fails
    }
    if (!got.value()) {
      batch.end = true;
      (void)co_await out.async_send(std::move(batch));
      co_return;
    }
    // Whatever else has arrived goes along, as it lies: no copy here.
    std::size_t bytes = got.value()->size();
    batch.pieces.push_back(std::move(*got.value()));
    while (bytes < kDownBatch && h->rx.readable_now()) {
      auto more = co_await h->rx.read_chunk(kDownBatch - bytes);
      if (!more || !more.value()) break;  // the next read meets the end again
      bytes += more.value()->size();
      batch.pieces.push_back(std::move(*more.value()));
    }
    if (!(co_await out.async_send(std::move(batch))).sent()) co_return;  // the tunnel is gone
  }
}

// Both halves of a tunnel stream, usable from any executor; the halves themselves are used and
// dropped on the connection's.
class QuicTunnel final : public proxy::TunnelStream {
 public:
  // On the connection's executor.
  QuicTunnel(asio::any_io_executor ex, Halves h) : ex_(std::move(ex)), h_(std::make_shared<Halves>(std::move(h))) {
    auto [up_tx, up_rx] = kit::Channel<Bytes>::bounded(kUpQueue);
    auto [down_tx, down_rx] = kit::Channel<DownBatch>::bounded(kDownQueue);
    up_ = std::move(up_tx);
    down_ = std::move(down_rx);
    asio::co_spawn(ex_, pump_up(h_, std::move(up_rx), failure_), asio::detached);
    asio::co_spawn(ex_, pump_down(h_, std::move(down_tx), failure_), asio::detached);
  }
  ~QuicTunnel() override {
    // The sending half still delivers what was taken, then ends; the receiving half stops, as
    // a dropped one does.
    asio::post(ex_, [h = std::move(h_)] { h->rx.stop(0); });
  }

  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> into) override {
    while (piece_ == held_.size()) {
      if (ended_) co_return std::size_t{0};
      auto next = co_await down_.async_recv();
      if (!next) co_return Error(failure_->get());
      if (next->end) ended_ = true;
      held_ = std::move(next->pieces);
      piece_ = 0;
      offset_ = 0;
    }
    std::size_t n = 0;
    while (n < into.size() && piece_ < held_.size()) {
      const Bytes& p = held_[piece_];
      const std::size_t take = std::min(into.size() - n, p.size() - offset_);
      std::memcpy(into.data() + n, p.data() + offset_, take);
      n += take;
      offset_ += take;
      if (offset_ == p.size()) {
        ++piece_;
        offset_ = 0;
      }
    }
    co_return n;
  }

  asio::awaitable<Result<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override {
    if (shut_) co_return Error("the tunnel's sending side is shut");
    if (bytes.empty()) co_return std::size_t{0};
    bytes = bytes.first(std::min(bytes.size(), kUpItem));
    auto sent = co_await up_.async_send(Bytes(bytes.begin(), bytes.end()));
    if (!sent.sent()) co_return Error(failure_->get());
    co_return bytes.size();
  }

  Result<void> shutdown_send() override {
    shut_ = true;
    up_ = {};  // the pump writes what waits, then finishes the stream
    return {};
  }

  void close() override {
    // Once the sending side was shut, what it took still goes out: a reset would throw away
    // the end of an upload whose target had already finished answering.
    asio::post(ex_, [h = h_, keep_sending = shut_] {
      h->rx.stop(0);
      if (!keep_sending) h->tx.reset(0);
    });
  }

 private:
  asio::any_io_executor ex_;
  std::shared_ptr<Halves> h_;
  std::shared_ptr<Failure> failure_ = std::make_shared<Failure>();
  kit::Sender<Bytes> up_;
  kit::Receiver<DownBatch> down_;
  std::vector<Bytes> held_;  // the batch being handed out
  std::size_t piece_ = 0, offset_ = 0;
  bool ended_ = false;
  bool shut_ = false;
};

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
  finish(proxy::TunnelPtr(std::make_unique<QuicTunnel>(conn.executor(), std::move(h))));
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
  co_return co_await on_executor(ex, request_here(c, protocol::encode_tunnel_request(request), clock));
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
