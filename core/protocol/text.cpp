#include "core/protocol/text.h"

#include "core/device/text.h"
#include "core/protocol/records.h"

namespace sk::protocol {

std::string truncate_text(std::string_view text) {
  constexpr int kLimit = 200;  // characters, counted before trimming
  std::string out;
  out.reserve(text.size() < 800 ? text.size() : 800);
  // Byte range from the first to past the last character that is not white space.
  std::size_t keep_from = std::string::npos;
  std::size_t keep_to = 0;
  std::size_t at = 0;
  for (int taken = 0; at < text.size() && taken < kLimit; ++taken) {
    char32_t c = device::next_scalar(text, at);
    if (device::is_control(c)) c = U' ';
    std::size_t start = out.size();
    device::append_utf8(out, c);
    if (!device::is_white_space(c)) {
      if (keep_from == std::string::npos) keep_from = start;
      keep_to = out.size();
    }
  }
  if (keep_from == std::string::npos) return {};
  out.resize(keep_to);
  out.erase(0, keep_from);
  return out;
}

WindowEntry new_window_entry(std::uint64_t id, std::string_view app, std::string_view title) {
  WindowEntry entry;
  entry.id = id;
  entry.app = truncate_text(app);
  entry.title = truncate_text(title);
  return entry;
}

}  // namespace sk::protocol
