#include "core/net/tunnels/stream_pipe.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include "core/kit/channel.h"
#include "core/kit/oneshot.h"

namespace sk::net {

namespace {

using quic::Bytes;

constexpr std::size_t kUpItem = 256 * 1024;     // at most this much per write taken
constexpr std::size_t kUpQueue = 8;             // writes waiting for the stream
constexpr std::size_t kDownBatch = 256 * 1024;  // read from the stream in one go
constexpr std::size_t kDownQueue = 4;           // batches waiting for the other side

struct DownBatch {
  std::vector<Bytes> pieces;
  bool end = false;  // the other computer finished its sending half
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

// `acked` says whether the end went out and the other side acknowledged everything before it.
asio::awaitable<void> pump_up(std::shared_ptr<StreamHalves> h, kit::Receiver<Bytes> in,
                              std::shared_ptr<Failure> failure, kit::OneshotSender<bool> acked) {
  for (;;) {
    auto first = co_await in.async_recv();
    if (!first) {
      // Every write has been taken and the other side is done: the end goes after them. (A
      // reset meanwhile refuses it, as it should.)
      if (auto fin = h->tx.finish(); !fin) {
        failure->set(fin.error().to_string());
        (void)acked.send(false);
        co_return;
      }
      auto sent = co_await h->tx.stopped();
      if (!sent) failure->set(sent.error().to_string());
      (void)acked.send(sent.ok());
      co_return;
    }
    std::vector<Bytes> batch;
    std::size_t bytes = first->size();
    batch.push_back(std::move(*first));
    while (bytes < 2 * kUpItem) {
      auto more = in.try_recv();
      if (!more) break;
      bytes += more.item->size();
      batch.push_back(std::move(*more.item));
    }
    if (auto w = co_await h->tx.write_owned(std::move(batch)); !w) {
      failure->set(w.error().to_string());
      co_return;  // dropping `in` turns the next write away
    }
  }
}

asio::awaitable<void> pump_down(std::shared_ptr<StreamHalves> h, kit::Sender<DownBatch> out,
                                std::shared_ptr<Failure> failure) {
  for (;;) {
    DownBatch batch;
    auto got = co_await h->rx.read_chunk(kDownBatch);
    if (!got) {
      failure->set(got.error().to_string());
      co_return;  // the queue closes without its end: the next read fails
    }
    if (!got.value()) {
      batch.end = true;
      (void)co_await out.async_send(std::move(batch));
      co_return;
    }
    // Whatever else has arrived goes along as it lies, without a copy here.
    std::size_t bytes = got.value()->size();
    batch.pieces.push_back(std::move(*got.value()));
    while (bytes < kDownBatch && h->rx.readable_now()) {
      auto more = co_await h->rx.read_chunk(kDownBatch - bytes);
      if (!more || !more.value()) break;  // the next read meets the end again
      bytes += more.value()->size();
      batch.pieces.push_back(std::move(*more.value()));
    }
    if (!(co_await out.async_send(std::move(batch))).sent()) co_return;  // the pipe is gone
  }
}

}  // namespace

// The halves belong to the pumps on the connection's executor; the rest to the pipe's user.
struct StreamPipe::Shared {
  using Bytes = quic::Bytes;
  std::shared_ptr<StreamHalves> halves;
  std::shared_ptr<Failure> failure = std::make_shared<Failure>();
  kit::Sender<Bytes> up;
  kit::OneshotReceiver<bool> acked;
  kit::Receiver<DownBatch> down;
  std::vector<Bytes> held;  // the batch being handed out
  std::size_t piece = 0, offset = 0;
  bool ended = false;
};

StreamPipe::StreamPipe(asio::any_io_executor ex, StreamHalves h) : ex_(std::move(ex)), sh_(std::make_shared<Shared>()) {
  sh_->halves = std::make_shared<StreamHalves>(std::move(h));
  auto [up_tx, up_rx] = kit::Channel<Bytes>::bounded(kUpQueue);
  auto [down_tx, down_rx] = kit::Channel<DownBatch>::bounded(kDownQueue);
  auto [acked_tx, acked_rx] = kit::Oneshot<bool>::make();
  sh_->up = std::move(up_tx);
  sh_->acked = std::move(acked_rx);
  sh_->down = std::move(down_rx);
  asio::co_spawn(ex_, pump_up(sh_->halves, std::move(up_rx), sh_->failure, std::move(acked_tx)), asio::detached);
  asio::co_spawn(ex_, pump_down(sh_->halves, std::move(down_tx), sh_->failure), asio::detached);
}

StreamPipe::~StreamPipe() {
  asio::post(ex_, [h = std::move(sh_->halves)] { h->rx.stop(0); });
}

asio::awaitable<Result<std::size_t>> StreamPipe::read_some(std::span<std::uint8_t> into) {
  Shared& s = *sh_;
  while (s.piece == s.held.size()) {
    if (s.ended) co_return std::size_t{0};
    auto next = co_await s.down.async_recv();
    if (!next) co_return Error(s.failure->get());
    s.ended = next->end;
    s.held = std::move(next->pieces);
    s.piece = 0;
    s.offset = 0;
  }
  std::size_t n = 0;
  while (n < into.size() && s.piece < s.held.size()) {
    const Bytes& p = s.held[s.piece];
    const std::size_t take = std::min(into.size() - n, p.size() - s.offset);
    std::memcpy(into.data() + n, p.data() + s.offset, take);
    n += take;
    s.offset += take;
    if (s.offset == p.size()) {
      ++s.piece;
      s.offset = 0;
    }
  }
  co_return n;
}

asio::awaitable<Result<std::size_t>> StreamPipe::write_some(std::span<const std::uint8_t> bytes) {
  if (shut_) co_return Error("the tunnel's sending side is shut");
  if (bytes.empty()) co_return std::size_t{0};
  bytes = bytes.first(std::min(bytes.size(), kUpItem));
  Bytes item(bytes.begin(), bytes.end());
  auto sent = co_await sh_->up.async_send(std::move(item));
  if (!sent.sent()) co_return Error(sh_->failure->get());
  co_return bytes.size();
}

Result<void> StreamPipe::shutdown_send() {
  shut_ = true;
  sh_->up = {};  // the pump writes what waits, then finishes the stream
  return {};
}

asio::awaitable<Result<void>> StreamPipe::finish() {
  (void)shutdown_send();
  if (!sh_->acked.valid()) co_return Error("the tunnel's sending side was already finished");
  auto acked = co_await sh_->acked.async_recv();
  sh_->acked = {};
  if (!acked || !*acked) co_return Error(sh_->failure->get());
  co_return Result<void>();
}

void StreamPipe::close() { end_both(shut_); }

void StreamPipe::cut() { end_both(false); }

void StreamPipe::end_both(bool keep_sending) {
  asio::post(ex_, [h = sh_->halves, keep_sending] {
    h->rx.stop(0);
    if (!keep_sending) h->tx.reset(0);
  });
}

}  // namespace sk::net
