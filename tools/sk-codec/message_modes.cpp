#include "tools/sk-codec/message_modes.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "core/protocol/datagram.h"
#include "core/protocol/message.h"

namespace sk::codec {
namespace {


int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Byte pairs in either case; white space may stand between pairs, not inside one.
std::optional<std::string> read_pairs(const std::string& input) {
  std::string out;
  for (std::size_t i = 0; i < input.size();) {
    if (blank(input[i])) {
      ++i;
      continue;
    }
    int hi = hex_digit(input[i]);
    int lo = i + 1 < input.size() ? hex_digit(input[i + 1]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

int message(const std::string& input) {
  auto m = protocol::decode_message_json(input);
  if (!m) return error(m.error().to_string());
  return line(protocol::encode_message(*m));
}

int datagram(const std::string& input) {
  auto bytes = read_pairs(input);
  if (!bytes) return error("the input is not hexadecimal byte pairs");
  auto m = protocol::decode_datagram(*bytes);
  if (!m) return error(m.error().to_string());
  return line(protocol::encode_message(*m));
}

int datagram_encode(const std::string& input) {
  auto m = protocol::decode_message_json(input);
  if (!m) return error(m.error().to_string());
  auto compact = protocol::encode_compact_datagram(*m);
  if (!compact) return line("declined");
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : *compact) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return line(out);
}

}  // namespace sk::codec
