#pragma once
// For tests: a relay that never answers. It takes every TCP connection on 127.0.0.1 and then says
// nothing, or answers the upgrade and sends no challenge and no Welcome. It holds what it took
// until it goes.

#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace sk::relay::testing {

class SilentRelay {
 public:
  enum class Kind { Silent, UpgradeOnly };

  SilentRelay(const asio::any_io_executor& ex, Kind kind)
      : state_(std::make_shared<State>(ex, kind)) {
    asio::co_spawn(ex, accept(state_), asio::detached);
  }
  ~SilentRelay() { state_->stop(); }
  SilentRelay(const SilentRelay&) = delete;
  SilentRelay& operator=(const SilentRelay&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }
  // Connections taken so far: one for each try of a client.
  std::size_t taken() const { return state_->taken; }

 private:
  struct State {
    State(const asio::any_io_executor& ex, Kind k)
        : kind(k), acceptor(ex, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          port(acceptor.local_endpoint().port()) {}
    void stop() {
      asio::error_code ec;
      acceptor.close(ec);
      for (auto& s : held) s->close(ec);
    }
    Kind kind;
    asio::ip::tcp::acceptor acceptor;
    unsigned short port;
    std::size_t taken = 0;
    std::vector<std::shared_ptr<asio::ip::tcp::socket>> held;
  };

  static asio::awaitable<void> accept(std::shared_ptr<State> st) {
    for (;;) {
      asio::error_code ec;
      auto taken = co_await st->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      auto s = std::make_shared<asio::ip::tcp::socket>(std::move(taken));
      ++st->taken;
      st->held.push_back(s);
      if (st->kind == Kind::UpgradeOnly) asio::co_spawn(st->acceptor.get_executor(), upgrade(s), asio::detached);
    }
  }

  // Reads the request's head and answers it, then reads on without a word.
  static asio::awaitable<void> upgrade(std::shared_ptr<asio::ip::tcp::socket> s) {
    std::string head;
    char buf[1024];
    asio::error_code ec;
    while (head.find("\r\n\r\n") == std::string::npos) {
      const std::size_t n = co_await s->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      head.append(buf, n);
    }
    static constexpr char kAnswer[] =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: skerrivale-relay\r\nConnection: Upgrade\r\n\r\n";
    co_await asio::async_write(*s, asio::buffer(kAnswer, sizeof kAnswer - 1), asio::redirect_error(asio::use_awaitable, ec));
    while (!ec) co_await s->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
  }

  std::shared_ptr<State> state_;
};

}  // namespace sk::relay::testing
