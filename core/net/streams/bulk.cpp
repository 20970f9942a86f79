#include "core/net/streams/bulk.h"

#include <algorithm>
#include <cstring>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/net/sessions/framing.h"
#include "core/net/sessions/race.h"
#include "core/net/streams/video.h"
#include "core/protocol/tunnel.h"

namespace sk::net {

namespace {
constexpr std::string_view kTarget = "skerrivale_core::net";
constexpr std::string_view kPreamble = "SKSTREAM";

}  // namespace

std::shared_ptr<ByteBudget> ByteBudget::create(std::uint64_t size) { return std::make_shared<ByteBudget>(size); }

std::uint64_t ByteBudget::available() const {
  std::lock_guard lock(mu_);
  return free_;
}

void ByteBudget::skip_abandoned_locked() {
  while (abandoned_.erase(serving_)) ++serving_;
}

void ByteBudget::give_back(std::uint64_t units) {
  {
    std::lock_guard lock(mu_);
    free_ = std::min(size_, free_ + units);
  }
  changed_.notify_waiters();
}

BudgetPermit ByteBudget::permit_of(std::uint64_t units) {
  auto self = shared_from_this();
  BudgetPermit permit;
  permit.units = units;
  permit.hold = std::shared_ptr<const void>(static_cast<const void*>(this),
                                            [self, units](const void*) { self->give_back(units); });
  return permit;
}

std::optional<BudgetPermit> ByteBudget::try_take(std::uint64_t units) {
  {
    std::lock_guard lock(mu_);
    if (serving_ != next_ticket_ || free_ < units) return std::nullopt;
    free_ -= units;
  }
  return permit_of(units);
}

asio::awaitable<BudgetPermit> ByteBudget::take(std::uint64_t units) {
  units = std::min(units, size_);
  std::uint64_t ticket;
  {
    std::lock_guard lock(mu_);
    ticket = next_ticket_++;
  }
  struct Leave {
    ByteBudget* b;
    std::uint64_t ticket;
    bool served = false;
    ~Leave() {
      if (served) return;
      {
        std::lock_guard lock(b->mu_);
        if (b->serving_ == ticket) {
          ++b->serving_;
          b->skip_abandoned_locked();
        } else {
          b->abandoned_.insert(ticket);
        }
      }
      b->changed_.notify_waiters();
    }
  } leave{this, ticket};
  for (;;) {
    auto wake = changed_.ticket();
    {
      std::lock_guard lock(mu_);
      if (serving_ == ticket && free_ >= units) {
        free_ -= units;
        ++serving_;
        skip_abandoned_locked();
        leave.served = true;
      }
    }
    if (leave.served) break;
    co_await wake.async_wait();
  }
  changed_.notify_waiters();  // the next in line may fit too
  co_return permit_of(units);
}

std::array<std::uint8_t, kBulkHeader> bulk_header(std::uint64_t seq, std::uint16_t item, std::uint32_t chunk) {
  std::array<std::uint8_t, kBulkHeader> h{};
  for (int i = 0; i < 8; ++i) h[i] = static_cast<std::uint8_t>(seq >> (56 - 8 * i));
  h[8] = static_cast<std::uint8_t>(item >> 8);
  h[9] = static_cast<std::uint8_t>(item);
  for (int i = 0; i < 4; ++i) h[10 + i] = static_cast<std::uint8_t>(chunk >> (24 - 8 * i));
  return h;
}

BulkHeader parse_bulk_header(std::span<const std::uint8_t, kBulkHeader> b) {
  BulkHeader h;
  for (int i = 0; i < 8; ++i) h.seq = (h.seq << 8) | b[i];
  h.item = static_cast<std::uint16_t>((b[8] << 8) | b[9]);
  for (int i = 0; i < 4; ++i) h.chunk = (h.chunk << 8) | b[10 + i];
  return h;
}

asio::awaitable<void> bulk_sender_task(quic::Connection conn, kit::Receiver<BulkChunk> queue) {
  std::optional<quic::SendStream> tx;
  for (;;) {
    auto c = co_await queue.async_recv();
    if (!c) {
      if (tx) (void)tx->finish();
      co_return;
    }
    if (!tx) {
      auto s = co_await conn.open_uni();
      if (!s) {
        log::debug(kTarget, "no bulk stream: {}", s.error().to_string());
        co_return;
      }
      tx.emplace(std::move(s.value()));
      tx->set_priority(kBulkPriority);
    }
    auto header = bulk_header(c->seq, c->item, c->chunk);
    auto r = co_await write_frame_parts(*tx, header, std::move(c->payload));
    if (!r.ok()) {
      log::debug(kTarget, "bulk write failed: {}", r.error());
      co_return;
    }
  }
}

namespace {

// Splits a bulk frame into its chunk event.
event::ItemArrived chunk_of(const std::string& peer, Bytes body, BudgetPermit permit) {
  auto h = parse_bulk_header(std::span<const std::uint8_t, kBulkHeader>(body.data(), kBulkHeader));
  body.erase(body.begin(), body.begin() + kBulkHeader);
  return event::ItemArrived{peer, h.seq, h.item, h.chunk, std::move(body), std::move(permit)};
}

// One frame after its length: the header within 30 s, the units, then the payload.
asio::awaitable<Result<event::ItemArrived>> read_bulk_frame(quic::RecvStream& rx, const std::string& peer,
                                                          std::uint32_t length, ByteBudget& budget, Clock& clock) {
  if (length > kFrameLimit) co_return Error(fmt::format("frame of {} bytes exceeds limit", length));
  if (length < kBulkHeader) co_return Error(fmt::format("frame is {} bytes, too short", length));
  std::array<std::uint8_t, kBulkHeader> header{};
  if (auto got = co_await read_header_within(rx, header, clock); !got) co_return got.error();
  // Nothing more is read while the budget is short, so flow control holds the sender back.
  BudgetPermit permit = co_await budget.take(length - kBulkHeader);
  auto payload = co_await read_frame_body(rx, length - static_cast<std::uint32_t>(kBulkHeader), clock);
  if (!payload) co_return payload.error();
  auto h = parse_bulk_header(header);
  co_return event::ItemArrived{peer, h.seq, h.item, h.chunk, std::move(*payload), std::move(permit)};
}

}  // namespace

asio::awaitable<void> receive_bulk_stream(quic::RecvStream rx, std::string peer, std::shared_ptr<ByteBudget> budget,
                                          EventSender events, std::optional<FirstBulkFrame> first, Clock& clock) {
  if (first) {
    if (!events.send(chunk_of(peer, std::move(first->body), std::move(first->permit))).sent()) co_return;
  }
  for (;;) {
    auto len = co_await read_length_or_end(rx);
    std::optional<Error> failed;
    if (!len) {
      failed = len.error();
    } else if (!*len) {
      co_return;  // the sender finished between frames
    } else {
      auto chunk = co_await read_bulk_frame(rx, peer, **len, *budget, clock);
      if (!chunk) failed = chunk.error();
      else if (!events.send(std::move(*chunk)).sent()) co_return;
    }
    if (failed) {
      log::debug(kTarget, "bulk stream from {} ended: {}", identity::short_id(peer), *failed);
      co_return;
    }
  }
}

asio::awaitable<void> handle_one_way_stream(quic::RecvStream rx, std::string peer, std::shared_ptr<ByteBudget> budget,
                                            EventSender events, std::shared_ptr<ByteBudget> video_budget,
                                            Clock& clock) {
  auto read = read_frame_length(rx, kFrameLimit);
  auto len = co_await within(clock, clock.now() + kFirstFrameWait, std::move(read), [&rx] { rx.stop(0); });
  if (!len || !len->ok()) co_return;
  const std::uint32_t n = len->value();
  if (n >= kBulkHeader) {
    BudgetPermit permit = co_await budget->take(n - kBulkHeader);
    auto body = co_await read_frame_body(rx, n, clock);
    if (!body) co_return;
    // Named first: GCC 12 destroys aggregate temporaries of a co_await expression twice.
    std::optional<FirstBulkFrame> first(std::in_place);
    first->body = std::move(*body);
    first->permit = std::move(permit);
    co_await receive_bulk_stream(std::move(rx), std::move(peer), std::move(budget), std::move(events),
                                 std::move(first), clock);
    co_return;
  }
  auto body = co_await read_frame_body(rx, n, clock);
  if (!body) co_return;
  const Bytes& b = *body;
  const bool preamble = b.size() == kPreamble.size() + 1 && std::memcmp(b.data(), kPreamble.data(), kPreamble.size()) == 0;
  if (preamble && b.back() == 0) {
    std::optional<FirstBulkFrame> no_first;
    co_await receive_bulk_stream(std::move(rx), std::move(peer), std::move(budget), std::move(events),
                                 std::move(no_first), clock);
  } else if (preamble && b.back() == 1) {
    co_await receive_video_stream(std::move(rx), std::move(peer), std::move(events), std::move(video_budget), clock);
  } else if (preamble && (b.back() == 2 || b.back() == 3)) {
    log::warn(kTarget, "a {} header on a one-way stream from {}",
              protocol::fmt_stream_kind(static_cast<protocol::StreamKind>(b.back())), identity::short_id(peer));
  } else {
    log::warn(kTarget, "an unreadable first frame on a stream from {}", identity::short_id(peer));
  }
}

asio::awaitable<void> accept_one_way_streams(quic::Connection conn, std::string peer, EventSender events,
                                             Clock& clock) {
  auto budget = ByteBudget::create(kBulkBudget);
  auto video_budget = ByteBudget::create(kVideoBudget);
  for (;;) {
    auto s = co_await conn.accept_uni();
    if (!s) co_return;
    asio::co_spawn(conn.executor(),
                   handle_one_way_stream(std::move(s.value()), peer, budget, events, video_budget, clock),
                   asio::detached);
  }
}

}  // namespace sk::net
