#include "core/util/text.h"

#include <fmt/format.h>

namespace sk::util {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The input between double quotes, quotes, backslashes and control characters escaped,
// so that a hostile text cannot break the line it is shown in.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          // U+0080..U+009F, the second block of control characters.
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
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
    if (!ok) return Error(quoted(text) + " is not a hardware address");
    mac[group++] = static_cast<std::uint8_t>(part[0] == '+' ? hex_value(part[1])
                                                             : hex_value(part[0]) * 16 + hex_value(part[1]));
  }
  if (group != 6) return Error(quoted(text) + " is not a hardware address");
  return mac;
}

}  // namespace sk::util
