#include "core/report/address.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace sk::report {

namespace {
bool local_v4(const asio::ip::address_v4& a) {
  auto b = a.to_bytes();
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168) || b[0] == 127 ||
         (b[0] == 169 && b[1] == 254);
}
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

bool is_local_address(const asio::ip::address& addr) {
  if (addr.is_v4()) return local_v4(addr.to_v4());
  const auto v6 = addr.to_v6();
  if (v6.is_v4_mapped()) return local_v4(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
  if (v6.is_loopback()) return true;
  auto b = v6.to_bytes();
  return (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) || (b[0] & 0xfe) == 0xfc;
}

// Four numbers 0 to 255 in decimal, no leading zeros, nothing else.
std::optional<asio::ip::address_v4> complete_ipv4(std::string_view s) {
  asio::ip::address_v4::bytes_type b{};
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t start = i;
    unsigned v = 0;
    while (i < s.size() && digit(s[i]) && i - start < 3) v = v * 10 + unsigned(s[i++] - '0');
    const std::size_t len = i - start;
    if (len == 0 || v > 255 || (len > 1 && s[start] == '0')) return std::nullopt;
    b[part] = static_cast<unsigned char>(v);
  }
  if (i != s.size()) return std::nullopt;
  return asio::ip::address_v4(b);
}

std::optional<asio::ip::address_v6> complete_ipv6(std::string_view s) {
  if (std::count(s.begin(), s.end(), ':') < 2) return std::nullopt;
  for (char c : s)
    if (!hex(c) && c != ':' && c != '.') return std::nullopt;  // no zone, no brackets
  asio::error_code ec;
  auto a = asio::ip::make_address_v6(std::string(s), ec);
  if (ec) return std::nullopt;
  return a;
}


}  // namespace sk::report
