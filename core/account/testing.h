#pragma once
// A small HTTP server on 127.0.0.1 for the account's tests, serving on a thread of its own.

#include <httplib.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <asio/awaitable.hpp>

#include "core/kit/task.h"

namespace sk::account::testing {

class LocalServer {
 public:
  LocalServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~LocalServer() {
    server_.stop();
    thread_.join();
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  httplib::Server& server() { return server_; }
  int port() const { return port_; }
  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Runs a coroutine to its end on a runtime of its own and gives its result.
inline void run(asio::awaitable<void> op, std::size_t workers = 2) {
  auto rt = kit::Runtime::start("sk-account-test", workers);
  if (!rt) throw std::runtime_error(rt.error().to_string());
  (*rt)->block_on(std::move(op));
}
template <typename T>
T run(asio::awaitable<T> op, std::size_t workers = 2) {
  std::optional<T> out;
  auto body = [](asio::awaitable<T> op, std::optional<T>& out) -> asio::awaitable<void> {
    out.emplace(co_await std::move(op));
  };
  run(body(std::move(op), out), workers);
  return std::move(*out);
}

}  // namespace sk::account::testing
