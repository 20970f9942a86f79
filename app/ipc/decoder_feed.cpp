#include "app/ipc/decoder_feed.h"

namespace sk::core {

std::optional<VideoHeader> read_video_header(std::string_view p) {
  if (p.size() < kVideoHeader) return std::nullopt;
  auto num = [&](std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(p[at + i]);
    return v;
  };
  return VideoHeader{num(1, 8), num(9, 8), static_cast<std::uint32_t>(num(17, 4)), p[21] != 0};
}

bool route_video_frame(DecoderFeed& feed, const VideoHeader& h, std::string_view picture) {
  bool ask = false;
  {
    std::lock_guard lock(feed.mu);
    if (!feed.stream || *feed.stream != h.stream) return false;
    if (feed.timing.size() == kTimingRing) feed.timing.pop_front();
    feed.timing.emplace_back(h.seq, std::chrono::steady_clock::now());
    video::StreamPiece piece;
    // Copied once: the pipe's buffer goes on with the next frames, and the receiver may keep a
    // piece until the ones before it arrive.
    piece.bytes = std::make_shared<const std::vector<std::uint8_t>>(picture.begin(), picture.end());
    piece.seq = h.seq;
    piece.header = video::PieceHeader{0, h.value};
    piece.key = h.key;
    video::accept_piece(feed.receiver, std::move(piece));
    if (feed.receiver.want_keyframe) {
      feed.receiver.want_keyframe = false;
      feed.receiver.keyframe_asked = true;
      ask = true;
    }
  }
  wake_decoder(feed, false);
  return ask;
}

}  // namespace sk::core

namespace sk::core {

std::pair<PicturePtr, std::uint64_t> latest_picture(DecoderFeed& feed) {
  std::lock_guard lock(feed.picture_mu);
  return {feed.picture, feed.pictures.load()};
}

std::optional<DecodeTiming> latest_timing(DecoderFeed& feed) {
  std::lock_guard lock(feed.timing_mu);
  return feed.decode_timing;
}

}  // namespace sk::core
