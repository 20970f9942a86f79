#include "core/probe/runner.h"

#include <limits>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/kit/gate.h"
#include "core/kit/oneshot.h"
#include "core/kit/select.h"
#include "core/kit/time.h"
#include "core/net/sessions/framing.h"
#include "core/net/sessions/paths.h"
#include "core/net/sessions/race.h"
#include "core/net/streams/two_way.h"
#include "core/probe/meter.h"
#include "core/util/text.h"

namespace sk::probe {

namespace {
using namespace std::chrono_literals;
using Bytes = quic::Bytes;

constexpr std::string_view kNotTakingPart = "It did not take part in the test.";
constexpr std::string_view kNeedsNewer = "It did not take part in the test. It may need a newer version of Skerrivale.";
constexpr std::string_view kStoppedSaying = "It stopped saying how much had arrived.";

const std::array<std::uint8_t, kPiece>& zeros() {
  static const std::array<std::uint8_t, kPiece> z{};
  return z;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The stream opened on its own, so a deadline can pass while it waits for credit; a stream
// that comes too late is let go.
asio::awaitable<void> open_into(quic::Connection conn, kit::OneshotSender<quic::ConnResult<quic::BiStream>> out) {
  auto s = co_await conn.open_bi();
  if (auto back = out.send(std::move(s)); back && back->ok()) {
    back->value().send.reset(0);
    back->value().recv.stop(0);
  }
}

struct RoundTripError {
  std::optional<quic::StreamError> stream;  // the layer's error, when it was one
  Error error;
};

// One echo: eight bytes out, one frame back.
asio::awaitable<quic::Expected<Bytes, RoundTripError>> echo_once(quic::BiStream& s, std::uint64_t n) {
  std::array<std::uint8_t, 12> out{0, 0, 0, 8};
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<std::uint8_t>(n >> (56 - 8 * i));
  if (auto w = co_await s.send.write_all(out); !w) co_return RoundTripError{w.error(), Error(w.error().to_string())};
  std::array<std::uint8_t, 4> len{};
  if (auto r = co_await s.recv.read_exact(len); !r) co_return RoundTripError{r.error(), Error(r.error().to_string())};
  const std::uint32_t n_len = (std::uint32_t{len[0]} << 24) | (std::uint32_t{len[1]} << 16) |
                              (std::uint32_t{len[2]} << 8) | len[3];
  if (n_len > net::kProbeFrameLimit)
    co_return RoundTripError{std::nullopt, Error(fmt::format("frame of {} bytes exceeds limit", n_len))};
  Bytes body(n_len);
  for (std::size_t held = 0; held < body.size();) {
    auto r = co_await s.recv.read_some(std::span<std::uint8_t>(body.data() + held, body.size() - held));
    if (!r) co_return RoundTripError{r.error(), Error(r.error().to_string())};
    // Said as a frame reader says it; still a finished stream for the first round trip's rule.
    if (r.value() == 0)
      co_return RoundTripError{quic::StreamError{quic::StreamErrorKind::Finished},
                               Error(fmt::format("stream ended {} bytes short of a frame", body.size() - held))};
    held += r.value();
  }
  co_return body;
}

asio::awaitable<Result<void>> latency_phase(quic::Connection& conn, const LinkTestConfig& cfg, ui::LinkTest& rec,
                                            const Publish& publish, Clock& clock) {
  auto opened = co_await open_test_stream(conn, protocol::Probe::Echo{}, clock);
  if (!opened) co_return opened.error();
  quic::BiStream& s = *opened;
  std::vector<Duration> round_trips;
  for (std::uint64_t i = 0; i <= cfg.round_trips; ++i) {
    const Instant start = clock.now();
    auto echo = echo_once(s, i);
    auto got = co_await net::within(clock, start + 10s, std::move(echo), [&s] {
      s.send.reset(0);
      s.recv.stop(0);
    });
    if (!got) co_return Error("It stopped answering.");
    if (!*got) {
      const auto& e = got->error();
      using K = quic::StreamErrorKind;
      const bool left_unread = e.stream && (e.stream->kind == K::Finished || e.stream->kind == K::Reset ||
                                            e.stream->kind == K::Stopped);
      if (i == 0 && left_unread) co_return Error(std::string(kNeedsNewer));
      co_return e.error;
    }
    const Instant back = clock.now();
    std::array<std::uint8_t, 8> want{};
    for (int k = 0; k < 8; ++k) want[k] = static_cast<std::uint8_t>(i >> (56 - 8 * k));
    const Bytes& answer = got->value();
    if (answer.size() != 8 || !std::equal(want.begin(), want.end(), answer.begin()))
      co_return Error("It answered with something else.");
    if (i >= 1) round_trips.push_back(back > start ? back - start : Duration::zero());
    auto gap = kit::Deadline::after(clock, cfg.gap);
    co_await gap.async_wait();
  }
  (void)s.send.finish();
  auto stats = round_trip_stats(round_trips);
  if (!stats) co_return Error("No round trips were timed.");
  rec.latency = *stats;
  publish(rec);
  rec.stage = ui::LinkTestStage::download;
  publish(rec);
  co_return Result<void>();
}

std::uint64_t phase_ms(const LinkTestConfig& cfg) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(cfg.phase).count());
}
std::uint64_t byte_limit(const ui::LinkTest& rec) {
  return rec.direct == true ? std::numeric_limits<std::uint64_t>::max() : kRelayedByteCap;
}

asio::awaitable<Result<void>> download_phase(quic::Connection& conn, const LinkTestConfig& cfg, ui::LinkTest& rec,
                                             const Publish& publish, Clock& clock) {
  const std::uint64_t max = byte_limit(rec);
  auto opened = co_await open_test_stream(conn, protocol::Probe::Download{phase_ms(cfg), max}, clock);
  if (!opened) co_return opened.error();
  ReceiveMeter meter(cfg.phase, max, clock);
  for (;;) {
    auto step = co_await receive_step(meter, opened->recv, clock);
    if (!step) co_return step.error();
    if (*step == Step::Finished) break;
    if (*step == Step::Sampled && meter.samples.size() >= 2) {
      rec.download = rate_of_samples(meter.samples);
      publish(rec);
    }
  }
  opened->recv.stop(0);
  rec.download = rate_of_samples(final_sample(meter, clock));
  rec.stage = ui::LinkTestStage::upload;
  publish(rec);
  co_return Result<void>();
}

asio::awaitable<bool> send_zeros(quic::SendStream& tx, std::uint64_t max) {
  for (std::uint64_t sent = 0; sent < max;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(max - sent, kPiece));
    if (!(co_await tx.write_all(std::span<const std::uint8_t>(zeros().data(), n))).ok()) co_return false;
    sent += n;
  }
  co_return true;
}

asio::awaitable<void> upload_sender(quic::SendStream& tx, std::uint64_t max, Duration phase, Clock& clock,
                                    kit::OneshotSender<std::monostate> over) {
  auto send = send_zeros(tx, max);
  auto all = co_await net::within(clock, clock.now() + phase + 10s, std::move(send), [&tx] { tx.reset(0); });
  if (all && *all) (void)tx.finish();
  (void)over.send(std::monostate{});
}

// Reads the other side's progress records until its last one or the deadline.
asio::awaitable<Result<ui::Rate>> read_progress(quic::RecvStream& rx, const LinkTestConfig& cfg, ui::LinkTest& rec,
                                                const Publish& publish, Clock& clock) {
  const Instant deadline = clock.now() + std::min<Duration>(cfg.phase + 20s, 30s);
  std::vector<Sample> samples;
  for (;;) {
    const Instant now = clock.now();
    const Instant until = std::min(now + Duration(10s), deadline);
    auto read = net::read_stream_frame(rx, net::kProbeFrameLimit, clock);
    auto frame = co_await net::within(clock, until, std::move(read), [&rx] { rx.stop(0); });
    if (!frame) {
      if (until == deadline && !samples.empty()) co_return rate_of_samples(samples);
      co_return Error(std::string(kStoppedSaying));
    }
    if (!frame->ok()) co_return frame->error();
    const Bytes& b = frame->value();
    auto t = tally_from_content(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    if (!t) co_return t.error();
    const Sample s{t->ms, t->bytes};
    if (samples.size() >= kMostUploadSamples) samples.back() = s;
    else samples.push_back(s);
    if (t->done) co_return rate_of_samples(samples);
    rec.upload = rate_of_samples(samples);
    publish(rec);
  }
}

asio::awaitable<Result<void>> upload_phase(quic::Connection& conn, const LinkTestConfig& cfg, ui::LinkTest& rec,
                                           const Publish& publish, Clock& clock) {
  const auto before = conn.stats();
  const std::uint64_t max = byte_limit(rec);
  auto opened = co_await open_test_stream(conn, protocol::Probe::Upload{phase_ms(cfg), max}, clock);
  if (!opened) co_return opened.error();
  auto [over_tx, over_rx] = kit::Oneshot<std::monostate>::make();
  asio::co_spawn(conn.executor(), upload_sender(opened->send, max, cfg.phase, clock, std::move(over_tx)),
                 asio::detached);
  auto rate = co_await read_progress(opened->recv, cfg, rec, publish, clock);
  if (!rate) opened->send.reset(0);  // nothing more to measure: the sender stops at once
  (void)co_await over_rx.async_recv();
  if (!rate) co_return rate.error();
  rec.upload = *rate;
  const auto after = conn.stats();
  const auto diff = [](std::uint64_t a, std::uint64_t b) { return b > a ? b - a : 0; };
  const std::uint64_t sent = diff(before.udp_datagrams_sent, after.udp_datagrams_sent);
  if (sent > 99)
    rec.loss = static_cast<double>(diff(before.packets_lost, after.packets_lost)) / static_cast<double>(sent);
  auto path = describe_path_in_place(conn);
  rec.direct = path.direct;
  rec.via = path.via;
  co_return Result<void>();
}

}  // namespace

asio::awaitable<Result<quic::BiStream>> open_test_stream(quic::Connection conn, protocol::Probe request,
                                                         Clock& clock) {
  auto [tx, rx] = kit::Oneshot<quic::ConnResult<quic::BiStream>>::make();
  asio::co_spawn(conn.executor(), open_into(conn, std::move(tx)), asio::detached);
  auto limit = kit::Deadline::after(clock, 10s);
  auto got = co_await kit::select(rx, limit);
  if (got.index() == 1) co_return Error(std::string(kNotTakingPart));
  auto& opened = std::get<0>(got);
  if (!opened) co_return Error(std::string(kNotTakingPart));
  if (!opened->ok()) co_return Error(opened->error().to_string());
  quic::BiStream s = std::move(opened->value());
  const std::array<std::uint8_t, 9> preamble{'S', 'K', 'S', 'T', 'R', 'E', 'A', 'M', 3};
  if (auto w = co_await net::write_stream_frame(s.send, preamble); !w) co_return w.error();
  const std::string text = protocol::encode_probe(request);
  if (auto w = co_await net::write_stream_frame(s.send, bytes_of(text)); !w) co_return w.error();
  co_return s;
}

PathDescription describe_path_in_place(const quic::Connection& conn) {
  const auto paths = conn.paths();
  const quic::PathInfo* p = net::selected_path(paths);
  if (!p) return {};
  switch (p->kind) {
    case quic::PathInfo::Kind::Relay: {
      const std::string url = p->relay_url.value_or("");
      auto split = util::split_http_url(url);
      return {false, split && !split->host.empty() ? split->host : url};
    }
    case quic::PathInfo::Kind::Direct: {
      const auto& a = p->remote;
      return {true, a.address().is_v6() ? fmt::format("[{}]:{}", a.address().to_string(), a.port())
                                        : fmt::format("{}:{}", a.address().to_string(), a.port())};
    }
    default: return {true, std::nullopt};
  }
}

asio::awaitable<Result<void>> run_link_test(quic::Connection conn, LinkTestConfig config, ui::LinkTest& record,
                                            Publish publish, Clock& clock) {
  if (auto r = co_await latency_phase(conn, config, record, publish, clock); !r) co_return r;
  if (auto r = co_await download_phase(conn, config, record, publish, clock); !r) co_return r;
  co_return co_await upload_phase(conn, config, record, publish, clock);
}

std::string failure_sentence(const Error& e) {
  const std::string& own = e.message();
  if (own.empty()) return "It stopped part-way.";
  const std::string_view first = text::first_scalars(own, 1);
  std::string out = text::to_upper(first);
  out.append(own, first.size());
  if (!out.ends_with('.') && !out.ends_with('!') && !out.ends_with('?')) out.push_back('.');
  return out;
}

namespace {
asio::awaitable<void> link_test_here(LinkTestHost host, std::string id, net::SharedNet net, Clock& clock,
                                     LinkTestConfig config) {
  ui::LinkTest rec;
  rec.started_ms = clock.system_ms();
  const Publish publish = [&](const ui::LinkTest& r) { host.set_link_test_state(id, r); };
  if (auto conn = net::connection_of(*net, id)) {
    auto path = describe_path_in_place(*conn);
    rec.direct = path.direct;
    rec.via = path.via;
    publish(rec);
    auto r = co_await run_link_test(*conn, config, rec, publish, clock);
    if (r) {
      rec.stage = ui::LinkTestStage::done;
    } else {
      rec.stage = ui::LinkTestStage::failed;
      rec.error = failure_sentence(r.error());
    }
  } else {
    rec.stage = ui::LinkTestStage::failed;
    rec.error = "It is not connected.";
  }
  publish(rec);
  if (log::enabled(log::Level::Info, "skerrivale::runtime"))
    log::info("skerrivale::runtime", "link test to {}: {}", host.peer_display_name(id), summary_text(rec));
}
}  // namespace

asio::awaitable<void> link_test(LinkTestHost host, std::string id, net::SharedNet net, Clock& clock,
                                LinkTestConfig config) {
  // A test asked for before its computer was connected starts elsewhere; if the connection came
  // meanwhile, its streams, figures and paths are read on its own executor, never beside it.
  if (auto conn = net::connection_of(*net, id); conn && *conn && !kit::ContextCheck(conn->executor()).inside()) {
    auto ex = conn->executor();
    co_await asio::co_spawn(ex, link_test_here(std::move(host), std::move(id), std::move(net), clock, config),
                            asio::use_awaitable);
    co_return;
  }
  co_await link_test_here(std::move(host), std::move(id), std::move(net), clock, config);
}

}  // namespace sk::probe
