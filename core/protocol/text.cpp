#include "core/protocol/text.h"

#include "core/base/text.h"
#include "core/device/names.h"
#include "core/protocol/records.h"

namespace sk::protocol {

std::string truncate_text(std::string_view text) {
  // The 200 are counted before trimming, so leading spaces count toward them.
  std::string out;
  for (char32_t c : text::Scalars(text::first_scalars(text, 200))) {
    text::append_utf8(out, device::is_control(c) ? U' ' : c);
  }
  return std::string(text::trim_white_space(out));
}

WindowEntry new_window_entry(std::uint64_t id, std::string_view app, std::string_view title) {
  WindowEntry entry;
  entry.id = id;
  entry.app = truncate_text(app);
  entry.title = truncate_text(title);
  return entry;
}

}  // namespace sk::protocol
