// Port forwards between two runtimes over loopback. First a forwards pass with 32 forwards
// running and nothing changed, timed pass by pass on the runtime's own executor; then bulk
// through one forward beside direct loopback TCP to the same sink in the same run: the forward's
// listening port on Alpha carries the bytes through Bravo to the sink on Bravo's open port.
// Prints the pass times, both rates and their ratio.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <asio/write.hpp>

#include "app/runtime/loopback_testing.h"
#include "app/runtime/features.h"
#include "app/runtime/routing/routing.h"
#include "core/kit/task.h"
#include "bench/smoke.h"

namespace sk::runtime {
namespace {

using SteadyClock = std::chrono::steady_clock;
using asio::ip::tcp;

// Measures what port forwarding costs between two runtimes in one process. pass_bench() runs first
// with its 32 forwards and clears them again, then run() sets up a single forward and sends bulk
// data through it. One Sink receives both the direct and the forwarded bytes, one connection at a
// time, so send_to() differs between the two only in the port it connects to. Each step waits
// until the runtime's view shows the forwards listening, since they start in the background.
const std::size_t kMiB = 1 << 20;

// Counts what each connection brings until it ends.
struct Sink {
  asio::io_context io;
  // Port 0 lets the system choose; the callers read the real one from local_endpoint().
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  // Blocks for one connection and reads it to its end. Any error finishes the count, end of file
  // being the usual one, so it is the caller who checks the total.
  std::size_t take_one() {
    tcp::socket s(io);
    acceptor.accept(s);
    std::vector<char> buf(256 * 1024);
    std::size_t total = 0;
    asio::error_code ec;
    for (;;) {
      total += s.read_some(asio::buffer(buf), ec);
      if (ec) return total;
    }
  }
};

// The total must be a whole number of MiB, as it is sent in 1 MiB writes and compared exactly with
// what arrived.
double send_to(std::uint16_t port, Sink& sink, std::size_t total) {
  std::size_t got = 0;
  std::thread reader([&] { got = sink.take_one(); });
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  std::vector<char> chunk(kMiB, 7);
  const auto t0 = SteadyClock::now();
  for (std::size_t n = 0; n < total; n += kMiB) asio::write(s, asio::buffer(chunk));
  // Tells the sink that no more is coming. Without it take_one() would keep reading and the join
  // below would never return.
  s.shutdown(tcp::socket::shutdown_send);
  // The clock is read after the join, so the time runs until the last byte has arrived and not
  // just until it was handed to the socket. The join also makes got readable from this thread.
  reader.join();
  const double secs = std::chrono::duration<double>(SteadyClock::now() - t0).count();
  if (got != total) {
    std::fprintf(stderr, "lost bytes: %zu of %zu\n", got, total);
    std::exit(1);
  }
  return static_cast<double>(total) / kMiB / secs;
}

// The acceptor closes on return, which leaves the port for a forward to bind.
std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

// A port missing from the view counts as not listening yet, the same as one in another state.
bool all_listening(Runtime& rt, const std::vector<Forward>& forwards) {
  auto s = snapshot_view(rt);
  for (const Forward& f : forwards) {
    auto it = s.forwards.find(f.local_port);
    if (it == s.forwards.end() || !std::holds_alternative<ui::forward_state::Listening>(it->second)) return false;
  }
  return true;
}

// Passes one after another on the loop's executor, each timed on its own.
asio::awaitable<void> timed_passes(RuntimePtr rt, int n, std::vector<double>& us) {
  for (int i = 0; i < n; ++i) {
    const auto t0 = SteadyClock::now();
    auto pass = routing::routing_forwards_task(rt);
    co_await std::move(pass);
    us.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count());
  }
}

int pass_bench(testing::LoopbackPair& pair, std::uint16_t sink_port) {
  Runtime& a = *pair.a->rt;
  std::vector<Forward> forwards;
  for (int i = 0; i < 32; ++i) forwards.push_back(Forward{free_port(), pair.b->id(), "localhost", sink_port, true});
  save_and_apply_settings(a, [&](Config& c) { c.forwards = forwards; });
  if (!testing::eventually([&] { return all_listening(a, forwards); })) {
    std::fprintf(stderr, "the 32 forwards did not all start\n");
    return 1;
  }
  // Read after the forwards are up, so the difference printed covers the timed passes and not the
  // start.
  const std::uint64_t marks = a.change_counter.load();
  std::vector<double> us;
  kit::spawn(pair.a->pool->executor(), timed_passes(pair.a->rt, 2000, us)).join();
  std::sort(us.begin(), us.end());
  // With 2,000 sorted samples these are indexes 1000, 1800 and 1980.
  std::printf("forwards pass, 32 running, nothing changed: median %.1f us, p90 %.1f us, p99 %.1f us (%zu passes, "
              "%llu view marks meanwhile)\n",
              us[us.size() / 2], us[us.size() * 9 / 10], us[us.size() * 99 / 100], us.size(),
              static_cast<unsigned long long>(a.change_counter.load() - marks));
  // Takes the 32 forwards away again so they do not run beside the bulk transfer.
  save_and_apply_settings(a, [&](Config& c) { c.forwards.clear(); });
  return 0;
}

int run() {
  const char* v = std::getenv("SK_BENCH_MIB");
  // SK_BENCH_MIB overrides the size in MiB: 64 sends 64 MiB per transfer, six transfers in all.
  const std::size_t total = (v ? std::strtoull(v, nullptr, 10) : sk::bench::full_or<std::size_t>(256, 4)) * kMiB;
  Sink sink;
  testing::LoopbackPair pair;
  Runtime& a = *pair.a->rt;
  // Bravo's list of open ports has to name the sink's port, which is known only now that the
  // system has chosen it.
  pair.b->rt->tunnels.open_ports->write([&](auto& s) { s = {sink.acceptor.local_endpoint().port()}; });
  if (!pair.connect()) return 1;
  if (int r = pass_bench(pair, sink.acceptor.local_endpoint().port()); r != 0) return r;
  const std::uint16_t port = free_port();
  {
    std::lock_guard lock(a.config_mu);
    a.config.forwards = {Forward{port, pair.b->id(), "localhost", sink.acceptor.local_endpoint().port(), true}};
  }
  // The config was written directly and not through save_and_apply_settings(), so the pass that
  // acts on it is started by hand.
  routing::spawn_forwards_pass(a);
  if (!testing::eventually([&] {
        auto s = snapshot_view(a);
        auto it = s.forwards.find(port);
        return it != s.forwards.end() && std::holds_alternative<ui::forward_state::Listening>(it->second);
      }))
    return 1;
  std::vector<double> direct, forward;
  for (int round = 0; round < 3; ++round) {
    // Direct and forwarded transfers alternate, so a change in the machine's load during the run
    // touches both.
    direct.push_back(send_to(sink.acceptor.local_endpoint().port(), sink, total));
    forward.push_back(send_to(port, sink, total));
  }
  // Each list is sorted on its own and index 1 of 3 is its median, so the two rates in the ratio
  // may come from different rounds.
  std::sort(direct.begin(), direct.end());
  std::sort(forward.begin(), forward.end());
  std::printf("%zu MiB, median of 3: direct TCP %.0f MiB/s, through the forward %.0f MiB/s, forward/direct %.0f%%\n",
              total / kMiB, direct[1], forward[1], 100.0 * forward[1] / direct[1]);
  return 0;
}

}  // namespace
}  // namespace sk::runtime

int main() { return sk::runtime::run(); }
