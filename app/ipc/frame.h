#pragma once
// Frames of the core pipe: a four-byte big-endian length, then that many bytes.
// The first frame each way is the sender's hello; every later one starts with a
// kind byte. Both calls work on any Asio byte stream; each stream has at most one
// frame reader and one frame writer at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "core/base/error.h"

namespace sk::ipc {

inline constexpr std::uint32_t kMaxFrame = 4195328;  // 4 MiB and 1 KiB

enum Kind : std::uint8_t { KindMessage = 0x00, KindVideo = 0x01, KindIcon = 0x02 };

// "a message of {} bytes is over the limit"
Error over_limit(std::uint64_t bytes);
// The stream's own error as this system's error value.
Error io_error(std::error_code code);

// The four length bytes of a payload of n bytes.
std::array<unsigned char, 4> frame_header(std::uint32_t n);
// The length the four bytes announce.
std::uint32_t frame_length(const unsigned char* four);
// The error for a total that cannot be framed, or none.
std::optional<Error> check_frame_total(std::uint64_t total);

// A payload; none when the stream ended before a whole length had arrived.
using FrameRead = Result<std::optional<std::string>>;

template <typename Stream>
asio::awaitable<FrameRead> read_ipc_frame(Stream& stream) {
  unsigned char head[4];
  std::error_code ec;
  std::size_t got = co_await asio::async_read(stream, asio::buffer(head),
                                              asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    // Closed before or inside the length: a clean end, not an error. A named
    // pipe whose other end closed reads as a broken pipe.
    if (got < 4 && (ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe))
      co_return std::optional<std::string>{};
    co_return io_error(ec);
  }
  std::uint32_t n = frame_length(head);
  if (n > kMaxFrame) co_return over_limit(n);
  std::string payload(n, '\0');
  if (n != 0) {
    co_await asio::async_read(stream, asio::buffer(payload.data(), n),
                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return io_error(ec);
  }
  co_return std::optional<std::string>(std::move(payload));
}

// The pieces of one payload, written one after another without joining them.
// They are views: what they point into must outlive the write.
using Pieces = std::vector<std::string_view>;

// One frame whose payload is the pieces. After an error the stream may hold
// part of a frame, so the caller ends the connection.
template <typename Stream>
asio::awaitable<Status> write_ipc_frame(Stream& stream, Pieces pieces) {
  std::uint64_t total = 0;
  for (auto p : pieces) total += p.size();
  if (auto e = check_frame_total(total)) co_return *e;
  auto head = frame_header(static_cast<std::uint32_t>(total));
  std::vector<asio::const_buffer> bufs;
  bufs.reserve(pieces.size() + 1);
  bufs.emplace_back(head.data(), head.size());
  for (auto p : pieces)
    if (!p.empty()) bufs.emplace_back(p.data(), p.size());
  std::error_code ec;
  co_await asio::async_write(stream, bufs, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return io_error(ec);
  co_return Status{};
}

}  // namespace sk::ipc
