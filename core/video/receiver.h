#pragma once
// Puts the numbered pieces of a watched screen's stream back in order for the
// decoder, bridges short gaps, and waits for a keyframe after a long one.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace sk::video {

struct PieceHeader {
  std::uint32_t monitor = 0;
  std::uint32_t timestamp = 0;
};

struct StreamPiece {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::uint64_t seq = 0;
  PieceHeader header;
  bool key = false;
};

inline constexpr std::size_t kMaxWaiting = 6;

struct StreamReceiver {
  explicit StreamReceiver(std::size_t max_ready_pieces = 1) : max_ready(max_ready_pieces) {}

  std::optional<std::uint64_t> next;
  std::deque<StreamPiece> ready;
  std::size_t max_ready;
  std::uint64_t dropped = 0;
  std::map<std::uint64_t, StreamPiece> waiting;
  bool want_keyframe = false;
  bool keyframe_asked = false;
};

void accept_piece(StreamReceiver& r, StreamPiece piece);
bool deliver_piece(StreamReceiver& r, StreamPiece piece);
void reset_receiver(StreamReceiver& r);
void want_keyframe(StreamReceiver& r);
void clear_ready(StreamReceiver& r);

}  // namespace sk::video
