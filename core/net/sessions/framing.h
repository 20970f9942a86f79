#pragma once
// Frames on QUIC streams: a 4-byte big-endian length, then that many bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/protocol/message.h"
#include "core/quic/connection.h"

namespace sk::net {

inline constexpr std::uint32_t kFrameLimit = 4'194'304;
inline constexpr std::uint32_t kHandshakeFrameLimit = 131'072;
inline constexpr std::chrono::seconds kFrameStallTimeout{30};

using Bytes = quic::Bytes;

asio::awaitable<Result<void>> write_stream_frame(quic::SendStream& tx, std::span<const std::uint8_t> payload);
// The header is copied; the payload goes to the QUIC layer as it is.
asio::awaitable<Result<void>> write_frame_parts(quic::SendStream& tx, std::span<const std::uint8_t> header,
                                                Bytes payload);
asio::awaitable<Result<void>> write_owned_frame(quic::SendStream& tx, Bytes payload);
// The same without waiting: false, with the payload left as it was, when the frame cannot be
// queued now (write_owned_frame then waits for room or tells why).
bool try_write_owned_frame(quic::SendStream& tx, Bytes& payload,
                           quic::SendStream::SendNow now = quic::SendStream::SendNow::No);
// Fails with "the other end took nothing in for {}s" when not done within `limit`.
asio::awaitable<Result<void>> write_frame_within(quic::SendStream& tx, std::span<const std::uint8_t> payload,
                                                 Duration limit, Clock& clock = system_clock());

// A length above `limit` fails before any body byte is read.
asio::awaitable<Result<std::uint32_t>> read_frame_length(quic::RecvStream& rx, std::uint32_t limit);
// Each wait for more bytes has its own 30 s.
asio::awaitable<Result<Bytes>> read_frame_body(quic::RecvStream& rx, std::uint32_t length,
                                               Clock& clock = system_clock());
// The next frame's length, with no time limit; none when the stream ends cleanly before it.
asio::awaitable<Result<std::optional<std::uint32_t>>> read_length_or_end(quic::RecvStream& rx);
// Fills `out` within 30 s: "a frame stopped arriving inside its header" when the time passes
// first; a failed read, or the stream ending inside the header, is the stream's own error.
asio::awaitable<Result<void>> read_header_within(quic::RecvStream& rx, std::span<std::uint8_t> out, Clock& clock);
asio::awaitable<Result<Bytes>> read_stream_frame(quic::RecvStream& rx, std::uint32_t limit,
                                                 Clock& clock = system_clock());
// One Message of at most 128 KiB within `limit`; "no {what}" when the time passes.
asio::awaitable<Result<protocol::Message>> read_message(quic::RecvStream& rx, Duration limit, std::string_view what,
                                                        Clock& clock = system_clock());

}  // namespace sk::net
