#pragma once
// A tunnel's stream as a byte stream usable from any executor. Its halves stay on the
// connection's executor, where two pumps move bytes between them and two bounded queues that
// the other side (the local proxy, or the lender's target socket) takes from and adds to. A read
// thus overlaps the previous write, and threads hand over per batch rather than per call; the
// queues bound what waits between the two, so a reader that stops still stops its writer.

#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "core/proxy/tunnel.h"
#include "core/quic/connection.h"

namespace sk::net {

struct StreamHalves {
  quic::SendStream tx;
  quic::RecvStream rx;
};

class StreamPipe final : public proxy::TunnelStream {
 public:
  struct Shared;
  // On the connection's executor `ex`.
  StreamPipe(asio::any_io_executor ex, StreamHalves h);
  // The sending half still delivers what was taken, then ends; the receiving half stops, as a
  // dropped one does.
  ~StreamPipe() override;
  StreamPipe(const StreamPipe&) = delete;
  StreamPipe& operator=(const StreamPipe&) = delete;

  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> into) override;
  asio::awaitable<Result<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override;
  // What was taken goes out, then the end.
  Result<void> shutdown_send() override;
  // The same, done once the other side has acknowledged all of it and the end; an error when the
  // stream was stopped, reset or lost first. Once per pipe; cut() ends the wait.
  asio::awaitable<Result<void>> finish() override;
  // Stops reading and resets the sending half, unless that was shut: what it took then still
  // goes out, so an upload whose target answered and ended first is not cut short.
  void close() override;
  // Stops and resets both halves, whatever was shut.
  void cut();

 private:
  void end_both(bool keep_sending);
  asio::any_io_executor ex_;
  std::shared_ptr<Shared> sh_;
  bool shut_ = false;
};

}  // namespace sk::net
