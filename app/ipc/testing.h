#pragma once
// For tests of the pipe: a connected socket pair and a way to run one coroutine
// to its end on a private io_context.

#include <optional>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <string>

#include <fmt/format.h>

#include "platform/pipe/transport.h"
#else
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#endif

namespace sk::ipc::testing {

#ifdef _WIN32
using Socket = transport::Socket;

// A pipe name no other test uses.
inline std::string unique_pipe_name() {
  static std::atomic<int> n{0};
  return fmt::format("\\\\.\\pipe\\skerrivale-test-{}-{}", ::GetCurrentProcessId(), n++);
}

// A window opening the pipe right after another finds it busy until the core has made its next
// instance, and the window side does not wait for one: a test's next window waits here first.
inline void wait_for_instance(const std::string& name) {
  const std::wstring wide(name.begin(), name.end());  // test names are ASCII
  for (int i = 0; i < 100 && !::WaitNamedPipeW(wide.c_str(), 100); ++i) {
  }
}
#else
using Socket = asio::local::stream_protocol::socket;
// A full backlog is waited out by the connect itself.
inline void wait_for_instance(const std::string&) {}
#endif

struct Pair {
  asio::io_context io;
  Socket a{io};
  Socket b{io};
#ifdef _WIN32
  // a is the core's end of a named pipe, b the window's.
  Pair() {
    const std::string name = unique_pipe_name();
    auto l = transport::core_pipe_security(io.get_executor(), name);
    b = std::move(*transport::connect_core_socket(io.get_executor(), name));
    a = std::move(*run(transport::accept_window(**l)));
  }
#else
  Pair() { asio::local::connect_pair(a, b); }
#endif

  // Runs the coroutine on io until it returns its value.
  template <typename T>
  T run(asio::awaitable<T> aw) {
    std::optional<T> out;
    asio::co_spawn(io, [](asio::awaitable<T> aw, std::optional<T>& out) -> asio::awaitable<void> {
      out.emplace(co_await std::move(aw));
    }(std::move(aw), out), asio::detached);
    io.restart();
    io.run();
    return std::move(*out);
  }
};

}  // namespace sk::ipc::testing
