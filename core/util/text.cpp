#include "core/util/text.h"

#include "core/base/text.h"

namespace sk::util {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace

std::string clean_version_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (out.size() == 32) break;
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                c == '-' || c == '.';
    if (keep) out += c;
  }
  return out;
}

Result<std::array<std::uint8_t, 6>> parse_hex_digits(std::string_view text) {
  std::array<std::uint8_t, 6> mac{};
  std::size_t group = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '-' && text[i] != ':') continue;
    std::string_view part = text.substr(start, i - start);
    start = i + 1;
    // Two bytes each; the number reader also takes a leading '+' ("+a" is 0x0a).
    bool ok = group < 6 && part.size() == 2 &&
              ((is_hex(part[0]) && is_hex(part[1])) || (part[0] == '+' && is_hex(part[1])));
    if (!ok) return Error(text::debug_quoted(text) + " is not a hardware address");
    mac[group++] = static_cast<std::uint8_t>(part[0] == '+' ? hex_value(part[1])
                                                             : hex_value(part[0]) * 16 + hex_value(part[1]));
  }
  if (group != 6) return Error(text::debug_quoted(text) + " is not a hardware address");
  return mac;
}

}  // namespace sk::util
