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

// Two bytes read as an unsigned 8-bit hex number the way the number reader does: a leading '+'
// is allowed ("+a" is 0x0a).
std::optional<std::uint8_t> hex_byte(std::string_view two) {
  if (two.size() != 2 || !is_hex(two[1])) return std::nullopt;
  if (two[0] == '+') return static_cast<std::uint8_t>(hex_value(two[1]));
  if (!is_hex(two[0])) return std::nullopt;
  return static_cast<std::uint8_t>(hex_value(two[0]) * 16 + hex_value(two[1]));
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
    auto byte = group < 6 ? hex_byte(part) : std::nullopt;
    if (!byte) return Error(std::string(text) + " is not a hardware address");
    mac[group++] = *byte;
  }
  if (group != 6) return Error(std::string(text) + " is not a hardware address");
  return mac;
}

}  // namespace sk::util

namespace sk::status {

std::string map_chars(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 3 <= text.size()) {
      if (auto b = util::hex_byte(text.substr(i + 1, 2))) {
        bytes.push_back(static_cast<char>(*b));
        i += 2;
      } else {
        bytes.push_back('%');
      }
    } else {
      bytes.push_back(c);
    }
  }
  return text::lossy_utf8(bytes);
}

}  // namespace sk::status
