// The core pipe against plain Unix sockets: a request out and a 4 KiB View back
// through the real connection task, beside a raw ping-pong of the same bytes;
// writing a 1 MiB View, and its frame beside a raw write of the same bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <benchmark/benchmark.h>

#include "app/runtime/build_view.h"
#include "app/ipc/frame.h"
#include "app/ipc/hello.h"
#include "app/ipc/request.h"
#include "app/ipc/server.h"
#include "core/kit/task.h"

namespace sk::ipc {
namespace {

constexpr std::size_t kViewBytes = 4096;
const std::string kRequest = *write_request(req::LivePointer{true});

void read_exact(int fd, char* p, std::size_t n) {
  while (n) {
    ssize_t got = ::read(fd, p, n);
    if (got <= 0) std::abort();
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}
void write_exact(int fd, const char* p, std::size_t n) {
  while (n) {
    ssize_t put = ::write(fd, p, n);
    if (put <= 0) std::abort();
    p += put;
    n -= static_cast<std::size_t>(put);
  }
}
std::string read_frame(int fd) {
  unsigned char head[4];
  read_exact(fd, reinterpret_cast<char*>(head), 4);
  std::string out(frame_length(head), '\0');
  read_exact(fd, out.data(), out.size());
  return out;
}
void write_frame(int fd, std::string_view kind, std::string_view body) {
  auto head = frame_header(static_cast<std::uint32_t>(kind.size() + body.size()));
  std::string all(reinterpret_cast<const char*>(head.data()), 4);
  all += kind;
  all += body;
  write_exact(fd, all.data(), all.size());
}

runtime::RuntimePtr pipe_runtime() {
  Config c;
  c.device_id = "d1";
  runtime::Setup setup;
  setup.start_endpoint = false;  // the pipe alone is measured
  return runtime::new_runtime(std::move(c), nullptr, false, setup);
}

// The View a round trip carries: 4 KiB, or a little more where the runtime's own View, with the
// changing name, is already larger. The raw round trip moves the same bytes.
std::size_t round_trip_view_bytes() {
  static const std::size_t bytes = [] {
    std::string text;
    ui::serialize_view(core::build_view(*pipe_runtime()), text);
    return std::max(kViewBytes, text.size() + 64);
  }();
  return bytes;
}

// A request out, a View back, through the connection task with no writer pause.
void BM_PipeRoundTrip(benchmark::State& state) {
  auto rt = pipe_runtime();
  // A View of round_trip_view_bytes() that differs with every change: the name fills what the
  // rest leaves, and ends with the change count.
  std::string text;
  ui::serialize_view(core::build_view(*rt), text);
  // A runtime's View holds more once others have run in the process: never less than some padding.
  const std::size_t pad = std::max(round_trip_view_bytes(), text.size() + 64) - text.size();
  auto service = *start_pipe_service(rt, [pad](runtime::Runtime& rt) {
    ui::View v = core::build_view(rt);
    v.config.device_name.assign(pad - 20, 'v');
    v.config.device_name += std::to_string(rt.change_counter.load());
    return v;
  });
  service->writer_pause = std::chrono::milliseconds(0);
  auto serve = std::move(*kit::Runtime::start("bench-serve", 1));
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  transport::Socket core_end(serve->executor());
  core_end.assign(asio::local::stream_protocol(), fds[0]);
  kit::spawn(serve->executor(), serve_window_connection(std::move(core_end), service));
  int w = fds[1];
  write_frame(w, "", own_hello_text());
  read_frame(w);  // hello
  read_frame(w);  // the first view
  bool on = false;
  for (auto _ : state) {
    on = !on;
    write_frame(w, std::string_view("\0", 1), on ? R"({"LivePointer":true})" : R"({"LivePointer":false})");
    auto v = read_frame(w);
    benchmark::DoNotOptimize(v);
  }
  ::close(w);
  serve->shutdown();
}
BENCHMARK(BM_PipeRoundTrip)->UseRealTime();

// The same byte counts between two threads on a plain socket pair.
void BM_RawRoundTrip(benchmark::State& state) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  std::size_t ask = 4 + 1 + kRequest.size();
  std::size_t answer = 4 + round_trip_view_bytes();
  std::thread echo([&] {
    std::string in(ask, '\0'), out(answer, 'v');
    for (;;) {
      ssize_t got = ::read(fds[0], in.data(), ask);
      if (got <= 0) return;
      if (static_cast<std::size_t>(got) < ask) read_exact(fds[0], in.data() + got, ask - got);
      write_exact(fds[0], out.data(), out.size());
    }
  });
  std::string in(answer, '\0'), out(ask, 'r');
  for (auto _ : state) {
    write_exact(fds[1], out.data(), out.size());
    read_exact(fds[1], in.data(), in.size());
  }
  ::shutdown(fds[1], SHUT_RDWR);
  echo.join();
  ::close(fds[0]);
  ::close(fds[1]);
}
BENCHMARK(BM_RawRoundTrip)->UseRealTime();

// A View of about 1 MiB: many known computers in the engine.
ui::View big_view() {
  ui::View v;
  v.status = ui::new_status();
  for (int i = 0; i < 3000; ++i) {
    DeviceInfo d;
    d.id = "computer-" + std::to_string(i);
    d.name = "A computer called " + std::to_string(i);
    d.app_version = "0.1.13";
    d.keyboard_languages = {"en-US", "de-DE"};
    v.engine.known[d.id] = d;
  }
  return v;
}

void BM_SerializeBigView(benchmark::State& state) {
  auto v = big_view();
  std::string out;
  for (auto _ : state) {
    out.clear();
    ui::serialize_view(v, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_SerializeBigView);

// Writes into a socket whose other end a thread drains.
struct Drain {
  asio::io_context io;
  asio::local::stream_protocol::socket a{io}, b{io};
  std::thread t;
  Drain() {
    asio::local::connect_pair(a, b);
    t = std::thread([this] {
      std::vector<char> buf(1 << 20);
      std::error_code ec;
      while (b.read_some(asio::buffer(buf), ec) > 0) {
      }
    });
  }
  ~Drain() {
    a.shutdown(asio::socket_base::shutdown_both);
    t.join();
  }
};

void BM_FrameWriteBigView(benchmark::State& state) {
  std::string text;
  ui::serialize_view(big_view(), text);
  Drain d;
  static constexpr char kind = 0;
  for (auto _ : state) {
    Status st;
    asio::co_spawn(d.io, [](Drain& d, std::string& text, Status& st) -> asio::awaitable<void> {
      Pieces pieces{std::string_view(&kind, 1), text};
      st = co_await write_ipc_frame(d.a, std::move(pieces));
    }(d, text, st), asio::detached);
    d.io.restart();
    d.io.run();
    if (!st) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_FrameWriteBigView);

void BM_RawWriteBigView(benchmark::State& state) {
  std::string text;
  ui::serialize_view(big_view(), text);
  text.insert(0, 5, '\0');
  Drain d;
  for (auto _ : state) asio::write(d.a, asio::buffer(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RawWriteBigView);

}  // namespace
}  // namespace sk::ipc

BENCHMARK_MAIN();
