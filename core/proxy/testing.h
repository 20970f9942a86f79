#pragma once
// For the proxy's tests: a connected loopback TCP pair, tunnels in memory or straight to a
// local TCP target, and an opener that records what it was asked.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/system_error.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "core/proxy/tunnel.h"

namespace sk::proxy::testing {

using Tcp = asio::ip::tcp;

// Runs `body` on the context until it is done.
template <typename F>
void run(asio::io_context& io, F&& body) {
  bool done = false;
  asio::co_spawn(io, std::forward<F>(body), [&](std::exception_ptr e) {
    done = true;
    if (e) std::rethrow_exception(e);
  });
  while (!done) io.run_one();
}

// Connects through the context rather than with a blocking connect, which a signal (a fuzzer's
// timer) breaks off with EINTR; the context's wait simply starts again. Meant for a fresh
// context: whatever else is queued on it may run meanwhile.
inline std::pair<Tcp::socket, Tcp::socket> tcp_pair(asio::io_context& io) {
  Tcp::acceptor a(io, Tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  Tcp::socket client(io), server(io);
  std::optional<asio::error_code> connected, accepted;
  client.async_connect(a.local_endpoint(), [&](const asio::error_code& e) { connected = e; });
  a.async_accept(server, [&](const asio::error_code& e) { accepted = e; });
  while (!connected || !accepted) io.run_one();
  // Out of work, the context stopped; the caller's next run must not find it so.
  io.restart();
  if (*connected) throw asio::system_error(*connected);
  if (*accepted) throw asio::system_error(*accepted);
  return {std::move(client), std::move(server)};
}

// Takes every write; reads give what `reply` holds, then the end.
class MemoryTunnel : public TunnelStream {
 public:
  explicit MemoryTunnel(std::shared_ptr<std::string> written, std::string reply = {})
      : written_(std::move(written)), reply_(std::move(reply)) {}
  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> into) override {
    const std::size_t n = std::min(into.size(), reply_.size());
    std::copy_n(reply_.begin(), n, into.begin());
    reply_.erase(0, n);
    co_return n;
  }
  asio::awaitable<Result<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override {
    written_->append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    co_return bytes.size();
  }
  Result<void> shutdown_send() override { return {}; }
  void close() override {}

 private:
  std::shared_ptr<std::string> written_;
  std::string reply_;
};

// A tunnel that is a TCP connection of this machine's, standing in for one through a peer.
class TcpTunnel : public TunnelStream {
 public:
  explicit TcpTunnel(Tcp::socket s) : s_(std::move(s)) {}
  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> into) override {
    asio::error_code ec;
    auto n = co_await s_.async_read_some(asio::buffer(into.data(), into.size()),
                                         asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec) co_return Error(ec.message());
    co_return n;
  }
  asio::awaitable<Result<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override {
    asio::error_code ec;
    auto n = co_await s_.async_write_some(asio::buffer(bytes.data(), bytes.size()),
                                          asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return Error(ec.message());
    co_return n;
  }
  Result<void> shutdown_send() override {
    asio::error_code ec;
    s_.shutdown(Tcp::socket::shutdown_send, ec);
    if (ec) return Error(ec.message());
    return {};
  }
  void close() override {
    asio::error_code ec;
    s_.close(ec);
  }

 private:
  Tcp::socket s_;
};

// Records every open; answers with what `answer` makes of it.
class RecordingOpener : public TunnelOpener {
 public:
  using Answer = std::function<asio::awaitable<TunnelOpen>(const std::string&, std::uint16_t)>;
  explicit RecordingOpener(Answer answer) : answer_(std::move(answer)) {}
  asio::awaitable<TunnelOpen> open(std::string host, std::uint16_t port) override {
    {
      std::lock_guard lock(mu_);
      asked_.emplace_back(host, port);
    }
    co_return co_await answer_(host, port);
  }
  std::vector<std::pair<std::string, std::uint16_t>> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  Answer answer_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::uint16_t>> asked_;
};

}  // namespace sk::proxy::testing
