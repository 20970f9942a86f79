#include "app/ipc/frame.h"

#ifdef _WIN32
#include "platform/windows/link/pipe_win32.h"
#else
#include "core/config/files/files.h"
#endif

namespace sk::ipc {

Error over_limit(std::uint64_t bytes) {
  return Error(fmt::format("a message of {} bytes is over the limit", bytes));
}

Error io_error(std::error_code code) {
  if (code == asio::error::eof) return Error("the stream ended inside a message");
#ifdef _WIN32
  // This libstdc++ has no text for Win32 codes.
  if (code.category() == std::system_category()) return windows::win32_error(static_cast<unsigned long>(code.value()));
  return Error(code.message());
#else
  return fsutil::system_error(code);
#endif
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
