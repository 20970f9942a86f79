#pragma once
// A QUIC connection to another computer and the two halves of its streams. All operations run on
// the endpoint's executor: call them from coroutines spawned there.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "core/quic/types.h"

namespace sk::quic {

namespace detail {
class ConnCore;
struct StreamState;
struct ConnHandle;
}  // namespace detail

// The sending half of a stream. Dropping it without finish or reset finishes it.
class SendStream {
 public:
  SendStream() = default;
  SendStream(SendStream&&) noexcept = default;
  SendStream& operator=(SendStream&& o) noexcept;
  ~SendStream();

  explicit operator bool() const { return st_ != nullptr; }
  std::int64_t id() const;
  // Higher goes first; streams of equal priority take turns.
  void set_priority(std::int32_t priority);
  std::int32_t priority() const;
  // Queues what fits in the send window (at least one byte, waiting for room); the count taken.
  asio::awaitable<StreamResult<std::size_t>> write(std::span<const std::uint8_t> data);
  asio::awaitable<StreamResult<Done>> write_all(std::span<const std::uint8_t> data);
  // Takes the buffers as they are, without copying.
  asio::awaitable<StreamResult<Done>> write_owned(std::vector<Bytes> buffers);
  // The same without waiting: false, with nothing taken, when the send window is full or this
  // half takes no more bytes (write_owned then tells why). With SendNow::Yes the bytes leave at
  // once, for a caller that has nothing more to add, rather than after this turn of the executor.
  enum class SendNow : bool { No, Yes };
  bool try_write_owned(std::vector<Bytes>& buffers, SendNow now = SendNow::No);
  StreamResult<Done> finish();
  void reset(std::uint64_t code);
  // Waits for the end of this half: Done when finished and all acknowledged; Stopped when the
  // other side stopped reading; ConnectionLost when the connection went.
  asio::awaitable<StreamResult<Done>> stopped();

 private:
  friend class Connection;
  SendStream(std::shared_ptr<detail::ConnHandle> h, std::shared_ptr<detail::StreamState> st)
      : h_(std::move(h)), st_(std::move(st)) {}
  void release();
  std::shared_ptr<detail::ConnHandle> h_;
  std::shared_ptr<detail::StreamState> st_;
};

// The receiving half. Dropping it before the end stops the stream with code 0.
class RecvStream {
 public:
  RecvStream() = default;
  RecvStream(RecvStream&&) noexcept = default;
  RecvStream& operator=(RecvStream&& o) noexcept;
  ~RecvStream();

  explicit operator bool() const { return st_ != nullptr; }
  std::int64_t id() const;
  // Fills `out` completely; Finished when the stream ends first.
  asio::awaitable<StreamResult<Done>> read_exact(std::span<std::uint8_t> out);
  // The next bytes in order, at most `max`; none at the end of the stream.
  asio::awaitable<StreamResult<std::optional<Bytes>>> read_chunk(std::size_t max);
  // Copies what has arrived, up to out.size() bytes, waiting while nothing has; 0 at the end of
  // the stream. One call takes many packets' worth, where read_chunk gives one piece.
  asio::awaitable<StreamResult<std::size_t>> read_some(std::span<std::uint8_t> out);
  // True when a read would return at once: bytes are there, or the stream has ended either way.
  bool readable_now() const;
  // Bytes arrived in order and not read yet.
  std::uint64_t unread() const;
  void stop(std::uint64_t code);

 private:
  friend class Connection;
  RecvStream(std::shared_ptr<detail::ConnHandle> h, std::shared_ptr<detail::StreamState> st)
      : h_(std::move(h)), st_(std::move(st)) {}
  void release();
  std::shared_ptr<detail::ConnHandle> h_;
  std::shared_ptr<detail::StreamState> st_;
};

struct BiStream {
  SendStream send;
  RecvStream recv;
};

// A shared handle; the connection closes (code 0) when the last handle and stream half are gone.
class Connection {
 public:
  Connection() = default;
  explicit operator bool() const { return h_ != nullptr; }

  asio::awaitable<ConnResult<BiStream>> open_bi();
  asio::awaitable<ConnResult<SendStream>> open_uni();
  // A stream the other side opens holds one of its places under the limit until it has been
  // accepted here and has ended, or was stopped or reset here; streams still waiting when the
  // connection closes are dropped.
  asio::awaitable<ConnResult<BiStream>> accept_bi();
  asio::awaitable<ConnResult<RecvStream>> accept_uni();

  // The largest datagram that can go now; none when the other side takes none or it is closed.
  std::optional<std::size_t> max_datagram_size() const;
  ConnResult<Done> send_datagram(Bytes data);
  asio::awaitable<ConnResult<Bytes>> read_datagram();
  // Datagrams go to `sink` as each packet holding them has been read, on the connection's
  // executor, instead of waiting for read_datagram; an empty sink puts them back on that road.
  void set_datagram_sink(std::function<void(Bytes&&)> sink);

  void close(std::uint64_t code, std::string_view reason);
  asio::awaitable<ConnectionError> closed() const;
  std::optional<ConnectionError> close_error() const;

  // The other side's proven identity key and its computer id.
  PublicKey remote_key() const;
  std::string remote_id() const;
  std::string alpn() const;
  Addr remote_address() const;
  bool is_dialled() const;

  ConnectionStats stats() const;
  std::vector<PathInfo> paths() const;
  // How long since a packet of the other side's last arrived here (one that opened with the
  // connection's keys: a reset or stray bytes do not count); since the connection began when
  // none has yet. Real time, whatever the round-trip estimate says.
  std::chrono::nanoseconds silent_for() const;

  // Limits raised on a live connection once the other side has been admitted.
  void set_receive_window(std::uint64_t bytes);
  void set_max_concurrent_streams(std::uint64_t bidi, std::uint64_t uni);

  const asio::any_io_executor& executor() const;
  // Two handles of one connection compare equal.
  friend bool operator==(const Connection& a, const Connection& b);

 private:
  friend class Endpoint;
  friend class Incoming;
  explicit Connection(std::shared_ptr<detail::ConnHandle> h) : h_(std::move(h)) {}
  detail::ConnCore& core() const;
  std::shared_ptr<detail::ConnHandle> h_;
};

}  // namespace sk::quic
