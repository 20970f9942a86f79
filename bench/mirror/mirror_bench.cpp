// A watched screen's frames between two runtimes on loopback. Encoded 1080p frames
// go into the capture's sink on Alpha one at a time and are timed until Bravo's
// decoder is handed them (through the hand-out, the sender task, the session's video
// stream and Bravo's watch); beside them, in the same run, the same bytes go one
// frame per stream over a bare QUIC connection. Prints each run's medians, their
// ratio, and the median of the runs.
//
// Then the same watch through a relay on 127.0.0.1 that lets each computer send
// 1 Mbit/s, with neither side having a direct path: frames follow the bit rate the
// runtime sets, and each second's video bits at the watcher are printed. The relay
// counts as a public one only in a build whose SKERRIVALE_PUBLIC_RELAY_DOMAIN is
// 127.0.0.1; the route the stream took is printed. A plain program, not a Google
// Benchmark.
//
//   bench_mirror [RUNS [FRAMES [RELAYED_SECONDS]]]   (5 runs of 300 frames, 40 s; 0 skips either)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "app/ipc/request.h"
#include "app/runtime/loopback_testing.h"
#include "bench/loopback.h"
#include "core/endpoint/tasks.h"
#include "core/relay/server.h"
#include "platform/capture/encoders.h"

namespace sk::runtime {
namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;

struct Coded {
  std::vector<std::uint8_t> bytes;
  bool key = false;
};

// Colour bars with a square of noise that moves: P-frames of a busy screen's size.
std::vector<Coded> encode_frames(int count) {
  auto enc = capture::open_libx264({kWidth, kHeight, 30, video::plan_bit_rate({kWidth, kHeight, 30, 100})});
  if (!enc) {
    std::fprintf(stderr, "no libx264: %s\n", enc.error().to_string().c_str());
    std::exit(1);
  }
  const std::vector<std::uint8_t> header = (*enc)->sequence_header();
  std::vector<std::uint8_t> nv12(std::size_t(kWidth) * kHeight * 3 / 2, 128);
  const std::uint8_t luma[8] = {235, 210, 170, 145, 106, 81, 41, 16};
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) nv12[std::size_t(y) * kWidth + x] = luma[x * 8 / kWidth];
  std::mt19937 noise(7);
  std::vector<Coded> out;
  for (int i = 0; out.size() < std::size_t(count); ++i) {
    std::vector<std::uint8_t> picture = nv12;
    const std::uint32_t left = std::uint32_t(i * 24) % (kWidth - 320);
    for (std::uint32_t y = 400; y < 720; ++y)
      for (std::uint32_t x = left; x < left + 320; ++x) picture[std::size_t(y) * kWidth + x] = std::uint8_t(noise());
    if (!(*enc)->process_input(picture, std::int64_t(i) * 333333, 333333)) std::exit(1);
    std::vector<std::uint8_t> bytes;
    auto o = (*enc)->process_output(bytes);
    if (!o) std::exit(1);
    if (o->kind != capture::TransformOutput::Kind::Sample) continue;
    if (out.empty()) bytes.insert(bytes.begin(), header.begin(), header.end());
    out.push_back({std::move(bytes), out.empty()});
  }
  return out;
}

Monitor full_hd() {
  Monitor m;
  m.primary = true;
  m.rect = RawRect{0, 0, std::int32_t(kWidth), std::int32_t(kHeight)};
  return m;
}

// The capture the bench drives: the runtime's sink is kept, frames go in by hand.
class FedSession final : public CaptureSession {
 public:
  void request_keyframe() override { key_wanted = true; }
  void set_bit_rate(std::uint32_t bps) override { bit_rate = bps; }
  void set_max_fps(std::uint8_t fps) override { max_fps = fps; }
  std::optional<std::string> failure_text() const override { return std::nullopt; }
  std::atomic<bool> key_wanted{true};
  std::atomic<std::uint32_t> bit_rate{0};
  std::atomic<std::uint8_t> max_fps{0};
};

class SendingPlatform final : public testing::StubPlatform {
 public:
  std::vector<Monitor> monitors() override { return {full_hd()}; }
  std::optional<std::string> capture_support() override { return std::nullopt; }
  std::vector<std::string> sendable_codecs() override { return {"h264"}; }
  Result<std::shared_ptr<CaptureSession>> start_screen_capture(std::size_t, const video::MirrorPlan& plan, std::string_view,
                                                               FrameSink sink) override {
    auto s = std::make_shared<FedSession>();
    s->max_fps = plan.fps;
    std::lock_guard lock(mu);
    sink_ = std::move(sink);
    session_ = s;
    return std::shared_ptr<CaptureSession>(s);
  }
  std::pair<FrameSink, std::shared_ptr<FedSession>> capture() {
    std::lock_guard lock(mu);
    return {sink_, session_};
  }

 private:
  std::mutex mu;
  FrameSink sink_;
  std::shared_ptr<FedSession> session_;
};

// How many frames the watch handed its decoder.
struct Fed {
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  void add(std::size_t size) {
    {
      std::lock_guard lock(mu);
      ++count;
      bytes += size;
    }
    cv.notify_all();
  }
  std::uint64_t now() {
    std::lock_guard lock(mu);
    return count;
  }
  std::uint64_t bytes_now() {
    std::lock_guard lock(mu);
    return bytes;
  }
  // Waits until the count passes `seen`; false when nothing came within the limit.
  bool wait_past(std::uint64_t seen, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return count > seen; });
  }
};

// Counts the frames it is given; decodes nothing.
class CountingDecoder final : public video::VideoDecoder {
 public:
  explicit CountingDecoder(std::shared_ptr<Fed> fed) : fed_(std::move(fed)) {}
  Result<std::vector<video::DecodedPicture>> feed(std::span<const std::uint8_t> frame) override {
    fed_->add(frame.size());
    return std::vector<video::DecodedPicture>{};
  }

 private:
  std::shared_ptr<Fed> fed_;
};

class WatchingPlatform final : public testing::StubPlatform {
 public:
  std::vector<Monitor> monitors() override { return {full_hd()}; }
  std::optional<std::string> probe_h264_decoder() override { return std::nullopt; }
  std::vector<std::string> watchable_codecs() override { return {"h264"}; }
  Result<std::shared_ptr<video::VideoDecoder>> choose_decoder(std::uint32_t, std::uint32_t, std::string_view) override {
    opened = true;
    return std::shared_ptr<video::VideoDecoder>(std::make_shared<CountingDecoder>(fed));
  }
  std::shared_ptr<Fed> fed = std::make_shared<Fed>();
  std::atomic<bool> opened{false};
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "bench_mirror: %s\n", why);
  std::exit(1);
}

// Alpha shares its screen with Bravo, which watches it.
struct Watched {
  std::shared_ptr<SendingPlatform> sending = std::make_shared<SendingPlatform>();
  std::shared_ptr<WatchingPlatform> watching = std::make_shared<WatchingPlatform>();
  testing::LoopbackPair pair;
  FrameSink sink;
  std::shared_ptr<FedSession> session;

  // With a relay's address, each endpoint has no direct path and keeps that relay.
  explicit Watched(std::optional<std::string> relay = std::nullopt)
      : pair(sending, watching, relay ? testing::EndpointTuning([url = *relay](quic::EndpointConfig& c) {
                                          c.direct = false;
                                          c.relays.urls = {url};
                                        })
                                      : nullptr) {
    if (relay) {
      // Each reaches the other through that relay, as a paired computer's record says.
      pair.a->rt->shared_paired->write([&](net::PairedMap& p) { p[pair.b->id()].relay = *relay; });
      pair.b->rt->shared_paired->write([&](net::PairedMap& p) { p[pair.a->id()].relay = *relay; });
    }
    if (!pair.connect(60s)) fail("the two runtimes did not connect");
    Runtime& b = *pair.b->rt;
    const bool shares = testing::eventually(
        [&] {
          std::lock_guard lock(b.engine_mu);
          auto it = b.engine.peers.find(pair.a->id());
          return it != b.engine.peers.end() && it->second.mirroring;
        },
        20s);
    if (!shares) fail("Bravo never saw Alpha share its screen");
    apply_request(b, ipc::req::Watch{pair.a->id(), 0});
    if (!testing::eventually([&] { return sending->capture().first != nullptr; }, 20s)) fail("no capture started");
    std::tie(sink, session) = sending->capture();
    // Frames before Bravo's watch has its decoder would find nobody there.
    if (!testing::eventually([&] { return watching->opened.load(); }, 20s)) fail("Bravo never opened a decoder");
  }
  ~Watched() { apply_request(*pair.b->rt, ipc::req::StopWatching{}); }

  // One frame into the sink, then the time until Bravo's decoder has it. A keyframe
  // goes whenever the capture was asked for one, as an encoder would.
  std::optional<double> one(const std::vector<Coded>& frames, std::size_t& next, std::vector<std::size_t>* sent,
                            std::chrono::milliseconds limit = 5s) {
    const std::size_t i = session->key_wanted.exchange(false) ? 0 : (next++ % (frames.size() - 1)) + 1;
    video::EncodedFrame f;
    f.data = frames[i].bytes;
    f.keyframe = frames[i].key;
    const std::uint64_t before = watching->fed->now();
    const auto t0 = SteadyClock::now();
    sink(f);
    if (!watching->fed->wait_past(before, limit)) return std::nullopt;
    if (sent) sent->push_back(i);
    return std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count();
  }
};

// The same bytes over a bare connection, one one-way stream per frame, timed until read whole.
double raw_frame(bench::Pair& p, const std::vector<std::uint8_t>& bytes) {
  auto recv = asio::co_spawn(p.lb.io, bench::read_next_uni(p.server), asio::use_future);
  const auto t0 = SteadyClock::now();
  on(p.la, [&]() -> asio::awaitable<bool> {
    auto s = co_await p.client.open_uni();
    std::vector<quic::Bytes> one;
    one.emplace_back(bytes.begin(), bytes.end());
    if (!(co_await s->write_owned(std::move(one))).ok()) co_return false;
    (void)s->finish();
    co_return true;
  }());
  if (recv.get() != bytes.size()) fail("the bare stream lost bytes");
  return std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count();
}

// Through a relay that lets each computer send 1 Mbit/s: frames at the capture's frame
// rate, each the size the bit rate the runtime set asks for; each second's video bits
// as they reach the watcher's decoder.
int relayed(const std::vector<Coded>& frames, int seconds) {
  constexpr std::uint64_t kThrottle = 1'000'000;  // bits per second
  bench::Loop relay_loop;
  relay::ServerConfig rc;
  rc.rate_limit = kThrottle / 8;
  auto server = bench::on_thread(relay_loop, [&] { return relay::Server::start(relay_loop.io.get_executor(), rc); });
  if (!server) fail("the relay did not start");
  std::shared_ptr<relay::Server> relay = std::move(server).value();
  int worst_second = 0;
  std::vector<double> bits;
  std::vector<std::uint32_t> rates;
  {
    Watched w(relay->url());
    testing::LoopbackComputer& a = *w.pair.a;
    const ui::Link link = [&] {
      auto v = snapshot_view(*a.rt);
      auto it = v.connected.find(w.pair.b->id());
      return it == v.connected.end() ? ui::Link{} : it->second;
    }();
    std::printf("relayed: route %s, relay %s\n",
                link.direct.value_or(true) ? "not relayed"
                : link.public_relay.value_or(false) ? "public relay"
                                                    : "own relay",
                relay->url().c_str());
    std::atomic<bool> done{false};
    // What the program's endpoint does once a second: notice the relay's throttle notices.
    std::thread notices([&] {
      while (!done) {
        std::this_thread::sleep_for(1s);
        asio::post(*a.io, [&a] { (void)net::relay_throttled(a.endpoint, *a.rt->net); });
      }
    });
    // An encoder keeping to the rate and frame rate it was last given.
    std::thread feeder([&] {
      const auto start = SteadyClock::now();
      auto next = start;
      std::size_t k = 0;
      while (!done) {
        const std::uint8_t fps = w.session->max_fps.load() ? w.session->max_fps.load() : 15;
        const std::uint32_t rate = std::max<std::uint32_t>(w.session->bit_rate.load(), 1);
        const bool key = w.session->key_wanted.exchange(false);
        std::size_t size = std::max<std::size_t>(rate / 8 / fps, 64) * (key ? 3 : 1);
        video::EncodedFrame f;
        const Coded& src = frames[key ? 0 : 1 + k++ % (frames.size() - 1)];
        f.data.reserve(size);
        while (f.data.size() < size)
          f.data.insert(f.data.end(), src.bytes.begin(),
                        src.bytes.begin() + std::ptrdiff_t(std::min(src.bytes.size(), size - f.data.size())));
        f.keyframe = key;
        f.time_ms = std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(next - start).count());
        w.sink(f);
        next += std::chrono::microseconds(1'000'000 / fps);
        std::this_thread::sleep_until(next);
      }
    });
    std::uint64_t before = w.watching->fed->bytes_now();
    for (int s = 0; s < seconds; ++s) {
      std::this_thread::sleep_for(1s);
      const std::uint64_t now = w.watching->fed->bytes_now();
      bits.push_back(double(now - before) * 8);
      rates.push_back(w.session->bit_rate.load());
      before = now;
      std::printf("relayed second %d: %.0f kbit/s of video, the encoder asked for %u kbit/s\n", s + 1,
                  bits.back() / 1000, rates.back() / 1000);
      if (bits.back() > bits[std::size_t(worst_second)]) worst_second = s;
    }
    done = true;
    feeder.join();
    notices.join();
  }
  bench::on_thread(relay_loop, [&] { relay->stop(); });
  const std::size_t tail = std::min<std::size_t>(10, bits.size());
  double last = 0;
  for (std::size_t i = bits.size() - tail; i < bits.size(); ++i) last += bits[i];
  last /= double(std::max<std::size_t>(tail, 1));
  std::printf("relayed: highest second %.0f kbit/s (second %d), encoder's highest %u kbit/s, last %zu s %.0f kbit/s, "
              "throttle %llu kbit/s\n",
              bits.empty() ? 0.0 : bits[std::size_t(worst_second)] / 1000, worst_second + 1,
              rates.empty() ? 0u : *std::max_element(rates.begin(), rates.end()) / 1000, tail, last / 1000,
              static_cast<unsigned long long>(kThrottle / 1000));
  return 0;
}

void direct(const std::vector<Coded>& frames, int runs, int count) {
  Watched w;
  std::size_t next = 0;
  // Warm up: the watch's first keyframe asks are paid before anything is timed; frames
  // before its first keyframe may be dropped on the way.
  int arrived = 0;
  for (int i = 0; i < 200 && arrived < 60; ++i) arrived += w.one(frames, next, nullptr, 500ms).has_value();
  if (arrived < 60) fail("frames do not reach Bravo's decoder");
  // The bare connection has the transport settings the runtimes' endpoints have.
  bench::Binding ba, bb;
  ba.transport = bb.transport = net::congestion_from_env();
  bench::Pair raw(ba, bb);
  // Raised as the runtime raises them once the other side is let in: without it no
  // one-way stream may be opened at all.
  bench::on_thread(raw.la, [&] { net::connection_tuning(raw.client); });
  bench::on_thread(raw.lb, [&] { net::connection_tuning(raw.server); });
  std::vector<double> ours_runs, raw_runs;
  for (int r = 0; r < runs; ++r) {
    std::vector<double> ours, bare;
    std::vector<std::size_t> sent;
    for (int i = 0; i < count; ++i) {
      auto t = w.one(frames, next, &sent);
      if (!t) fail("a frame never reached Bravo's decoder");
      ours.push_back(*t);
    }
    for (std::size_t i : sent) bare.push_back(raw_frame(raw, frames[i].bytes));
    const double o = median(ours), b = median(bare);
    ours_runs.push_back(o);
    raw_runs.push_back(b);
    std::printf("run %d: %d frames, median %.0f us through the runtimes, %.0f us on a bare stream (%.2fx)\n", r + 1,
                count, o, b, o / b);
  }
  const double o = median(ours_runs), b = median(raw_runs);
  std::printf("median of %d runs: %.0f us through the runtimes, %.0f us on a bare stream: %.2fx\n", runs, o, b, o / b);
}

int run(int runs, int count, int relayed_seconds) {
  const std::vector<Coded> frames = encode_frames(61);
  std::size_t total = 0;
  for (const auto& f : frames) total += f.bytes.size();
  std::printf("frames: %zu encoded at 1920x1080, keyframe %zu bytes, %zu bytes a frame on average\n", frames.size(),
              frames[0].bytes.size(), total / frames.size());
  if (runs > 0) direct(frames, runs, count);
  return relayed_seconds > 0 ? relayed(frames, relayed_seconds) : 0;
}

}  // namespace
}  // namespace sk::runtime

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int runs = argc > 1 ? std::max(0, std::atoi(argv[1])) : 5;
  const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 300;
  const int relayed_seconds = argc > 3 ? std::max(0, std::atoi(argv[3])) : 40;
  return sk::runtime::run(runs, frames, relayed_seconds);
}
