#pragma once
// Bulk data beside a session's messages: file and clipboard contents travel as
// bulk frames on one one-way stream of the lowest priority per direction. The
// receiving side keeps what it has handed to the runtime and not yet released
// within a per-connection budget, so a slow consumer holds the sender back
// through flow control rather than growing memory.

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>

#include <asio/awaitable.hpp>

#include "core/base/clock.h"
#include "core/kit/channel.h"
#include "core/kit/notify.h"
#include "core/net/events.h"
#include "core/net/state.h"
#include "core/quic/connection.h"

namespace sk::net {

inline constexpr std::uint64_t kBulkBudget = 33'554'432;
inline constexpr std::size_t kBulkHeader = 14;
inline constexpr std::int32_t kBulkPriority = std::numeric_limits<std::int32_t>::min();
inline constexpr std::chrono::seconds kFirstFrameWait{30};

// Units of received payload, taken before the payload is read and given back
// when the last copy of the permit goes. Waiters are served in the order they came.
class ByteBudget : public std::enable_shared_from_this<ByteBudget> {
 public:
  static std::shared_ptr<ByteBudget> create(std::uint64_t size);
  // A request above the whole budget is cut to it, so it can always be met.
  asio::awaitable<BudgetPermit> take(std::uint64_t units);
  // The units at once, or nothing when they are not free (or others wait for theirs).
  std::optional<BudgetPermit> try_take(std::uint64_t units);
  std::uint64_t available() const;

  explicit ByteBudget(std::uint64_t size) : size_(size), free_(size) {}

 private:
  void give_back(std::uint64_t units);
  BudgetPermit permit_of(std::uint64_t units);
  // Under mu_: moves past tickets whose waiters went.
  void skip_abandoned_locked();

  const std::uint64_t size_;
  mutable std::mutex mu_;
  std::uint64_t free_;             // guarded by mu_
  std::uint64_t next_ticket_ = 0;  // guarded by mu_
  std::uint64_t serving_ = 0;      // guarded by mu_
  std::set<std::uint64_t> abandoned_;  // guarded by mu_
  kit::Notify changed_;
};

// The 14 bytes before a chunk's payload: seq, item and chunk, big-endian.
std::array<std::uint8_t, kBulkHeader> bulk_header(std::uint64_t seq, std::uint16_t item, std::uint32_t chunk);
struct BulkHeader {
  std::uint64_t seq = 0;
  std::uint16_t item = 0;
  std::uint32_t chunk = 0;
};
BulkHeader parse_bulk_header(std::span<const std::uint8_t, kBulkHeader> b);

// Writes every chunk of the queue on one bulk stream, opened with the first chunk.
asio::awaitable<void> bulk_sender_task(quic::Connection conn, kit::Receiver<BulkChunk> queue);

// A bulk frame already read when the stream opened, with the units its payload holds.
struct FirstBulkFrame {
  Bytes body;
  BudgetPermit permit;
};

// Reads bulk frames until the stream ends and hands each chunk to the runtime.
asio::awaitable<void> receive_bulk_stream(quic::RecvStream rx, std::string peer, std::shared_ptr<ByteBudget> budget,
                                          EventSender events, std::optional<FirstBulkFrame> first, Clock& clock);

// The task of one stream the other computer opened: a bulk stream goes to the
// bulk receiver, a video stream to the video receiver.
asio::awaitable<void> handle_one_way_stream(quic::RecvStream rx, std::string peer, std::shared_ptr<ByteBudget> budget,
                                            EventSender events, std::shared_ptr<ByteBudget> video_budget,
                                            Clock& clock);

// Accepts the one-way streams of the connection until it ends.
asio::awaitable<void> accept_one_way_streams(quic::Connection conn, std::string peer, EventSender events,
                                             Clock& clock);

}  // namespace sk::net
