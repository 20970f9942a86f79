/*
 * Answers the two-way streams that the other computer opens on a connection.
 * accept_two_way_streams starts a detached answer_probe_streams for each one, which reads a
 * preamble frame and chooses by its kind. For a link test, answer_test then reads one request
 * frame and runs an echo, a download or an upload, the last two within the bounds from
 * probe_limits. The runs borrow both stream halves by reference from the coroutine that owns them,
 * while a tunnel takes them over. Time limits are measured on the clock of the shared net state,
 * so a test can move them by hand.
 */
#include "core/net/streams/two_way.h"

#include <cstring>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/net/sessions/framing.h"
#include "core/net/sessions/paths.h"
#include "core/net/sessions/race.h"
#include "core/probe/meter.h"
#include "core/protocol/probe.h"
#include "core/protocol/tunnel.h"
#include "core/net/tunnels/tunnel.h"

namespace sk::net {

namespace {
constexpr std::string_view kTarget = "skerrivale_core::net";
constexpr std::string_view kPreamble = "SKSTREAM";
using namespace std::chrono_literals;

// Ends both directions at once with code 0. The other side sees its read fail, which differs from
// the ordinary end that finish() gives.
void close_both(quic::RecvStream& rx, quic::SendStream& tx) {
  rx.stop(0);
  tx.reset(0);
}

// One block shared by all downloads and built on first use. send_zeros points into it, so a piece
// can never be longer than probe::kPiece.
const std::array<std::uint8_t, probe::kPiece>& zeros() {
  static const std::array<std::uint8_t, probe::kPiece> z{};
  return z;
}

// The span points into text, which lives in this coroutine's frame and so stays valid until the
// write is done.
asio::awaitable<Result<void>> write_tally(quic::SendStream& tx, const probe::Tally& t) {
  auto text = probe::encode_tally(t);
  co_return co_await write_stream_frame(
      tx, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

asio::awaitable<Result<void>> echo_run(quic::RecvStream& rx, quic::SendStream& tx, Clock& clock) {
  for (;;) {
    // The deadline is set anew in each round, so the 10 s limit the silence before one frame and
    // not the whole run.
    auto read = read_stream_frame(rx, kProbeFrameLimit, clock);
    auto frame = co_await within(clock, clock.now() + 10s, std::move(read), [&rx] { rx.stop(0); });
    if (!frame) {
      close_both(rx, tx);
      co_return Error("an echo run went quiet");
    }
    // Any read error ends the run as a success, so answer_probe_streams logs nothing for it.
    if (!frame->ok()) {
      // How the asking side finishing its half shows.
      (void)tx.finish();
      co_return Result<void>();
    }
    // The next frame is read only after this one is written back, so at most one frame is held at
    // a time.
    auto wrote = co_await write_stream_frame(tx, frame->value());
    if (!wrote) {
      close_both(rx, tx);
      co_return wrote;
    }
  }
}

// Full pieces go out until less than one is left, then the remainder: a cap of two and a half
// pieces takes three writes. A cap of 0 writes nothing and returns true. False means that a write
// failed, for instance because the reader stopped.
asio::awaitable<bool> send_zeros(quic::SendStream& tx, std::uint64_t cap) {
  for (std::uint64_t sent = 0; sent < cap;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(cap - sent, probe::kPiece));
    if (!(co_await tx.write_all(std::span<const std::uint8_t>(zeros().data(), n))).ok()) co_return false;
    sent += n;
  }
  co_return true;
}

// Sends up to `cap` zero bytes until the asking side stops reading or the deadline passes.
asio::awaitable<void> download_run(quic::SendStream& tx, std::uint64_t cap, Duration length, Clock& clock) {
  // The deadline is the test length plus 10 s of grace, so a request for 4,000 ms is cut off after
  // 14 s. The outcome is dropped because a reader that stops early is a normal end of a download.
  auto send = send_zeros(tx, cap);
  // On the time-out the stream is reset, not finished: a write waiting on a reader that has
  // stopped reading ends only so, and the finish after it then does nothing.
  (void)co_await within(clock, clock.now() + length + 10s, std::move(send), [&tx] { tx.reset(0); });
  (void)tx.finish();
}

// Counts what arrives and reports it while it arrives. The loop ends when the meter says Finished,
// when receiving fails or when a tally cannot be written. The last two go through failed instead
// of returning at once, so that every way out passes the stop below.
asio::awaitable<Result<void>> upload_run(quic::RecvStream& rx, quic::SendStream& tx, std::uint64_t cap,
                                         Duration length, Clock& clock) {
  probe::ReceiveMeter meter(length, cap, clock);
  std::optional<Error> failed;
  for (;;) {
    auto step = co_await probe::receive_step(meter, rx, clock);
    if (!step) {
      failed = step.error();
      break;
    }
    if (*step == probe::Step::Finished) break;
    if (*step == probe::Step::Sampled) {
      const auto& s = meter.samples.back();
      // The false marks an interim tally; only the last one of a run carries true.
      if (auto wrote = co_await write_tally(tx, probe::Tally{s.bytes, s.ms, false}); !wrote) {
        failed = wrote.error();
        break;
      }
    }
  }
  // Whatever ended the run, the asking side is told to stop sending.
  rx.stop(0);
  // After a failure the stream is reset without a final tally, so the asking side cannot take a
  // broken run for a complete one.
  if (failed) {
    tx.reset(0);
    co_return *failed;
  }
  // The list is empty when the stream finished before any byte, and the answer is then {0, 0,
  // true}. With 3,000 bytes counted over 90 ms it is {3000, 90, true}.
  const auto& samples = probe::final_sample(meter, clock);
  probe::Tally last{0, 0, true};
  if (!samples.empty()) last = probe::Tally{samples.back().bytes, samples.back().ms, true};
  if (auto wrote = co_await write_tally(tx, last); !wrote) {
    tx.reset(0);
    co_return wrote;
  }
  (void)tx.finish();
  co_return Result<void>();
}

// Reads one request frame and runs the test it names. A request that is late, too long or
// malformed gives an error for the caller to log, and no answer is written.
asio::awaitable<Result<void>> answer_test(quic::RecvStream& rx, quic::SendStream& tx, bool direct, Clock& clock) {
  auto read = read_stream_frame(rx, kProbeFrameLimit, clock);
  auto frame = co_await within(clock, clock.now() + 10s, std::move(read), [&rx] { rx.stop(0); });
  if (!frame) co_return Error("no test request");
  if (!frame->ok()) co_return frame->error();
  const auto& body = frame->value();
  auto request = protocol::probe_from_content(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!request) co_return request.error();
  auto limits = [&](std::uint64_t ms, std::uint64_t max_bytes) { return probe_limits(ms, max_bytes, direct); };
  // Echo takes neither length nor cap: it goes on until the asking side finishes or goes quiet, or
  // until a write fails.
  if (std::holds_alternative<protocol::Probe::Echo>(request->value)) co_return co_await echo_run(rx, tx, clock);
  if (auto* d = std::get_if<protocol::Probe::Download>(&request->value)) {
    auto [length, cap] = limits(d->ms, d->max_bytes);
    co_await download_run(tx, cap, length, clock);
    co_return Result<void>();
  }
  // std::get throws for any other alternative, so a new kind of request needs its own branch above
  // this line.
  const auto& u = std::get<protocol::Probe::Upload>(request->value);
  auto [length, cap] = limits(u.ms, u.max_bytes);
  co_return co_await upload_run(rx, tx, cap, length, clock);
}

// The kind as a debug form prints it: "Some(Video)", or "None" for no preamble.
std::string kind_text(std::optional<protocol::StreamKind> k) {
  if (!k) return "None";
  return fmt::format("Some({})", protocol::fmt_stream_kind(*k));
}

}  // namespace

// The time is cut while still unsigned, so a huge request cannot overflow the signed duration:
// 60,000 ms become 10,000. Of 104,857,600 bytes asked for over a relay 8,388,608 remain; on a
// direct link the number is kept.
std::pair<Duration, std::uint64_t> probe_limits(std::uint64_t ms, std::uint64_t max_bytes, bool direct) {
  const Duration length = std::chrono::milliseconds(std::min<std::uint64_t>(ms, probe::kLongestTest.count()));
  return {length, direct ? max_bytes : std::min(max_bytes, probe::kRelayedByteCap)};
}

// The arguments are held by value because the task is detached and outlives the loop turn that
// started it.
asio::awaitable<void> answer_probe_streams(quic::RecvStream rx, quic::SendStream tx, quic::Connection conn,
                                           std::string peer, TunnelContext ctx, SharedNet net) {
  Clock& clock = *net->clock;
  auto read = read_stream_frame(rx, kTwoWayPreambleLimit, clock);
  // A computer that opens a stream and sends no preamble holds it for at most 20 s. Silence and a
  // failed read are treated alike, closed without a log line.
  auto first = co_await within(clock, clock.now() + 20s, std::move(read), [&rx] { rx.stop(0); });
  if (!first || !first->ok()) {
    close_both(rx, tx);
    co_return;
  }
  const Bytes& b = first->value();
  std::optional<protocol::StreamKind> kind;
  // The size is compared first, which keeps memcmp inside the frame. The last byte is checked
  // before the cast, so a kind of 7 leaves the optional empty and prints as "None".
  if (b.size() == kPreamble.size() + 1 && std::memcmp(b.data(), kPreamble.data(), kPreamble.size()) == 0 &&
      b.back() <= 3)
    kind = static_cast<protocol::StreamKind>(b.back());
  if (kind == protocol::StreamKind::Tunnel) {
    co_await tunnel_task(std::move(tx), std::move(rx), std::move(peer), std::move(ctx), std::move(net));
    co_return;
  }
  // When no path is found the link counts as not direct, so the smaller byte cap applies. The
  // answer is taken once and holds for the whole test.
  if (kind == protocol::StreamKind::Probe) {
    auto link = path_of_session(conn);
    const bool direct = link && link->direct == true;
    auto r = co_await answer_test(rx, tx, direct, clock);
    if (!r) log::debug(kTarget, "a link test from {} ended: {}", identity::short_id(peer), r.error());
    co_return;
  }
  log::debug(kTarget, "a two-way {} stream from {}, left unread", kind_text(kind), identity::short_id(peer));
  close_both(rx, tx);
}

// Each stream gets its own task, so a long tunnel does not delay the next accept. The stream
// halves are moved into it, while conn, peer, ctx and net are copied because the loop needs them
// again. The loop ends with the first failed accept.
asio::awaitable<void> accept_two_way_streams(quic::Connection conn, std::string peer, TunnelContext ctx,
                                             SharedNet net) {
  for (;;) {
    auto s = co_await conn.accept_bi();
    if (!s) co_return;
    asio::co_spawn(conn.executor(),
                   answer_probe_streams(std::move(s.value().recv), std::move(s.value().send), conn, peer, ctx, net),
                   asio::detached);
  }
}

}  // namespace sk::net
