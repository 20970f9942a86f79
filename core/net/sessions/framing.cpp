#include "core/net/sessions/framing.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "core/kit/oneshot.h"
#include "core/kit/select.h"
#include "core/kit/time.h"
#include "core/net/sessions/race.h"

namespace sk::net {

namespace {

Error stream_error(const quic::StreamError& e) { return Error(e.to_string()); }

std::array<std::uint8_t, 4> be32(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n)};
}

}  // namespace

asio::awaitable<Result<void>> write_stream_frame(quic::SendStream& tx, std::span<const std::uint8_t> payload) {
  if (payload.size() > kFrameLimit) co_return Error("frame too large");
  Bytes buf(4 + payload.size());
  auto len = be32(static_cast<std::uint32_t>(payload.size()));
  std::copy(len.begin(), len.end(), buf.begin());
  std::copy(payload.begin(), payload.end(), buf.begin() + 4);
  auto r = co_await tx.write_all(buf);
  if (!r) co_return stream_error(r.error());
  co_return Result<void>();
}

asio::awaitable<Result<void>> write_frame_parts(quic::SendStream& tx, std::span<const std::uint8_t> header,
                                                Bytes payload) {
  const std::size_t total = header.size() + payload.size();
  if (total > kFrameLimit) co_return Error("frame too large");
  Bytes first(4 + header.size());
  auto len = be32(static_cast<std::uint32_t>(total));
  std::copy(len.begin(), len.end(), first.begin());
  std::copy(header.begin(), header.end(), first.begin() + 4);
  std::vector<Bytes> pieces;
  pieces.reserve(2);
  pieces.push_back(std::move(first));
  if (!payload.empty()) pieces.push_back(std::move(payload));
  auto r = co_await tx.write_owned(std::move(pieces));
  if (!r) co_return stream_error(r.error());
  co_return Result<void>();
}

asio::awaitable<Result<void>> write_owned_frame(quic::SendStream& tx, Bytes payload) {
  return write_frame_parts(tx, {}, std::move(payload));
}

bool try_write_owned_frame(quic::SendStream& tx, Bytes& payload, quic::SendStream::SendNow now) {
  if (payload.size() > kFrameLimit) return false;
  auto len = be32(static_cast<std::uint32_t>(payload.size()));
  std::vector<Bytes> pieces;
  pieces.reserve(2);
  pieces.emplace_back(len.begin(), len.end());
  pieces.push_back(std::move(payload));
  if (tx.try_write_owned(pieces, now)) return true;
  payload = std::move(pieces[1]);
  return false;
}

asio::awaitable<Result<void>> write_frame_within(quic::SendStream& tx, std::span<const std::uint8_t> payload,
                                                 Duration limit, Clock& clock) {
  auto write = write_stream_frame(tx, payload);
  auto r = co_await within(clock, clock.now() + limit, std::move(write), [&tx] { tx.reset(0); });
  if (!r) {
    co_return Error(fmt::format("the other end took nothing in for {}s",
                                std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  }
  co_return std::move(*r);
}

asio::awaitable<Result<std::uint32_t>> read_frame_length(quic::RecvStream& rx, std::uint32_t limit) {
  std::array<std::uint8_t, 4> b{};
  auto r = co_await rx.read_exact(b);
  if (!r) co_return stream_error(r.error());
  std::uint32_t len = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  if (len > limit) co_return Error(fmt::format("frame of {} bytes exceeds limit", len));
  co_return len;
}

namespace {

// The stall rule of a body: given up when no piece has come for the stall time. One watchdog
// serves a whole frame and looks again whenever a piece came meanwhile, so pieces that are
// already there cost no timer.
struct StallWatch {
  Instant last;
  bool done = false;
  bool gave_up = false;
};

asio::awaitable<void> stall_watchdog(Clock& clock, std::shared_ptr<StallWatch> w, quic::RecvStream* rx,
                                     kit::OneshotReceiver<std::monostate> finished) {
  for (;;) {
    kit::Deadline deadline(clock, w->last + kFrameStallTimeout);
    (void)co_await kit::select(deadline, finished);
    if (w->done) co_return;
    if (clock.now() >= w->last + kFrameStallTimeout) {
      w->gave_up = true;
      rx->stop(0);
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<Result<Bytes>> read_frame_body(quic::RecvStream& rx, std::uint32_t length, Clock& clock) {
  Bytes body;
  if (length == 0) co_return body;
  std::shared_ptr<StallWatch> watch;
  std::optional<kit::OneshotSender<std::monostate>> watching;
  struct EndWatch {
    std::shared_ptr<StallWatch>& w;
    std::optional<kit::OneshotSender<std::monostate>>& tx;
    ~EndWatch() {
      if (!w) return;
      w->done = true;
      (void)tx->send(std::monostate{});
    }
  } end_watch{watch, watching};
  std::size_t held = 0;
  while (held < length) {
    const std::size_t missing = length - held;
    if (!watch && !rx.readable_now()) {
      watch = std::make_shared<StallWatch>();
      watch->last = clock.now();
      auto [tx, finished] = kit::Oneshot<std::monostate>::make();
      watching.emplace(std::move(tx));
      asio::co_spawn(co_await asio::this_coro::executor, stall_watchdog(clock, watch, &rx, std::move(finished)),
                     asio::detached);
    }
    if (held == body.size()) {
      // A peer's length is not trusted for the first allocation; then it doubles, up to the length.
      const std::size_t room = std::min<std::size_t>(length, body.empty() ? 65'536 : body.size() * 2);
      body.reserve(room);
      body.resize(room);
    }
    auto got = co_await rx.read_some(std::span<std::uint8_t>(body.data() + held, body.size() - held));
    if (watch && watch->gave_up) co_return Error(fmt::format("a frame stopped arriving {} bytes short", missing));
    if (!got.ok()) co_return stream_error(got.error());
    if (got.value() == 0) co_return Error(fmt::format("stream ended {} bytes short of a frame", missing));
    held += got.value();
    if (watch) watch->last = clock.now();
  }
  co_return body;
}

asio::awaitable<Result<std::optional<std::uint32_t>>> read_length_or_end(quic::RecvStream& rx) {
  std::array<std::uint8_t, 4> b{};
  auto first = co_await rx.read_chunk(4);
  if (!first) co_return stream_error(first.error());
  if (!first.value()) co_return std::optional<std::uint32_t>();
  const Bytes& got = *first.value();
  std::copy(got.begin(), got.end(), b.begin());
  if (got.size() < 4) {
    auto rest = co_await rx.read_exact(std::span<std::uint8_t>(b.data() + got.size(), 4 - got.size()));
    if (!rest) co_return stream_error(rest.error());
  }
  co_return std::optional<std::uint32_t>((std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                         (std::uint32_t{b[2]} << 8) | b[3]);
}

asio::awaitable<Result<void>> read_header_within(quic::RecvStream& rx, std::span<std::uint8_t> out, Clock& clock) {
  auto read = rx.read_exact(out);
  auto r = co_await within(clock, clock.now() + kFrameStallTimeout, std::move(read), [&rx] { rx.stop(0); });
  if (!r) co_return Error("a frame stopped arriving inside its header");
  if (!r->ok()) co_return stream_error(r->error());
  co_return Result<void>();
}

asio::awaitable<Result<Bytes>> read_stream_frame(quic::RecvStream& rx, std::uint32_t limit, Clock& clock) {
  auto len = co_await read_frame_length(rx, limit);
  if (!len) co_return len.error();
  co_return co_await read_frame_body(rx, *len, clock);
}

asio::awaitable<Result<protocol::Message>> read_message(quic::RecvStream& rx, Duration limit, std::string_view what,
                                                        Clock& clock) {
  auto read = read_stream_frame(rx, kHandshakeFrameLimit, clock);
  auto frame = co_await within(clock, clock.now() + limit, std::move(read), [&rx] { rx.stop(0); });
  if (!frame) co_return Error(fmt::format("no {}", what));
  if (!frame->ok()) co_return frame->error();
  const auto& body = frame->value();
  co_return protocol::decode_message_json(
      std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

}  // namespace sk::net
