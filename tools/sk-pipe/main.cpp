// sk-pipe [--hello TEXT] [--until TEXT] [--timeout S] [NAME]
//
// Connects to a core's pipe as a window does, writes the hello (or TEXT) and
// checks the core's, sends each line of standard input unchanged as one request
// frame, and prints each View on one line of standard output; other frames get
// a summary on standard error. Exit: 0 when the core closes or a View holds the
// --until text, 1 no core, 2 hello mismatch, 3 time-out.

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "app/ipc/frame.h"
#include "app/ipc/hello.h"
#include "core/base/thread.h"
#include "platform/pipe/transport.h"

namespace {

using namespace sk::ipc;

void write_frame(transport::Socket& s, std::string_view kind, std::string_view body) {
  auto head = frame_header(static_cast<std::uint32_t>(kind.size() + body.size()));
  std::array<asio::const_buffer, 3> bufs{asio::buffer(head), asio::buffer(kind.data(), kind.size()),
                                         asio::buffer(body.data(), body.size())};
  asio::write(s, bufs);
}

// One frame; none at a clean end between frames.
std::optional<std::string> read_frame(transport::Socket& s) {
  unsigned char head[4];
  std::error_code ec;
  std::size_t got = asio::read(s, asio::buffer(head), ec);
  if (ec && got < 4) return std::nullopt;
  std::uint32_t n = frame_length(head);
  if (n > kMaxFrame) throw std::runtime_error(over_limit(n).to_string());
  std::string payload(n, '\0');
  asio::read(s, asio::buffer(payload.data(), n), ec);
  if (ec) throw std::runtime_error("the core's socket ended inside a message");
  return payload;
}

// A thread let go at once; the program ends with it still running.
void spawn_let_go(std::string name, std::function<void()> body) {
  auto t = sk::Thread::spawn(std::move(name), std::move(body));
  if (!t) throw std::runtime_error(t.error().to_string());
  t->detach();
}

}  // namespace

int main(int argc, char** argv) {
  std::string hello = own_hello_text();
  std::optional<std::string> until;
  double timeout = 0;
  std::string name = transport::core_pipe_name();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--hello" && i + 1 < argc) {
      hello = argv[++i];
    } else if (a == "--until" && i + 1 < argc) {
      until = argv[++i];
    } else if (a == "--timeout" && i + 1 < argc) {
      timeout = std::atof(argv[++i]);
    } else {
      name = a;
    }
  }
  asio::io_context io;
  auto socket = transport::connect_core_socket(io.get_executor(), name);
  if (!socket) {
    std::fprintf(stderr, "sk-pipe: %s\n", socket.error().to_string().c_str());
    return 1;
  }
  transport::Socket& s = *socket;
#ifdef _WIN32
  // Each View is one line ending in a line feed, as elsewhere.
  _setmode(_fileno(stdout), _O_BINARY);
#else
  s.non_blocking(false);
#endif
  try {
    if (timeout > 0) {
      spawn_let_go("sk-pipe-timeout", [timeout] {
        std::this_thread::sleep_for(std::chrono::duration<double>(timeout));
        std::fprintf(stderr, "sk-pipe: timed out\n");
        std::fflush(stdout);
        std::_Exit(3);
      });
    }
    write_frame(s, "", hello);
    auto theirs = read_frame(s);
    if (!theirs) return 0;
    if (auto mismatch = check_hello(*theirs)) {
      std::fprintf(stderr, "sk-pipe: the core is another build (%s)\n", debug_text(*mismatch).c_str());
      return 2;
    }
    // Input lines go out as they come, beside the reading. The thread never ends by itself:
    // under wine a process that ends while one of its threads is on its way out is now and
    // then killed by the wine server, and here the input often ends just as the core closes.
    // A thread asleep is ended with the process.
    spawn_let_go("sk-pipe-input", [&s] {
      std::string line;
      while (std::getline(std::cin, line)) {
        try {
          write_frame(s, std::string_view("\0", 1), line);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "sk-pipe: could not reach the core: %s\n", e.what());
          break;
        }
      }
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    });
    while (auto frame = read_frame(s)) {
      if (!frame->empty() && (*frame)[0] == 0) {
        std::string_view view = std::string_view(*frame).substr(1);
        std::fwrite(view.data(), 1, view.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        if (until && view.find(*until) != std::string_view::npos) return 0;
      } else {
        std::fprintf(stderr, "sk-pipe: a frame of kind %d, %zu bytes\n",
                     frame->empty() ? -1 : static_cast<unsigned char>((*frame)[0]), frame->size());
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sk-pipe: %s\n", e.what());
    return 1;
  }
  return 0;
}
