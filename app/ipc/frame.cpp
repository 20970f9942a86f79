#include "app/ipc/frame.h"

#include "core/config/files.h"

namespace sk::ipc {

Error over_limit(std::uint64_t bytes) {
  return Error(fmt::format("a message of {} bytes is over the limit", bytes));
}

Error io_error(std::error_code code) {
  if (code == asio::error::eof) return Error("the stream ended inside a message");
  return fsutil::system_error(code);
}

std::array<unsigned char, 4> frame_header(std::uint32_t n) {
  return {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
          static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
}

std::uint32_t frame_length(const unsigned char* b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}

std::optional<Error> check_frame_total(std::uint64_t total) {
  if (total > 0xFFFFFFFFull) return Error("a message too long to frame");
  if (total > kMaxFrame) return over_limit(total);
  return std::nullopt;
}

}  // namespace sk::ipc
