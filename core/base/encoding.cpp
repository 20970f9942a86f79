#include "core/base/encoding.h"

#include <array>

namespace sk::encoding {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0xff for bytes outside the alphabet.
constexpr std::array<std::uint8_t, 256> base64_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = 0xff;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64[i])] = static_cast<std::uint8_t>(i);
  return t;
}
constexpr auto kBase64Values = base64_table();

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int base32_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

Error base64_fault(std::string_view kind, std::size_t offset) {
  return Error::format("{} at {}", kind, offset);
}

}  // namespace

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return out;
}

std::optional<Bytes> from_hex_lower(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::optional<Bytes> base32_decode(std::string_view text) {
  // Characters left over after whole 8-character groups: only these counts encode bytes.
  switch (text.size() % 8) {
    case 1: case 3: case 6: return std::nullopt;
    default: break;
  }
  Bytes out;
  out.reserve(text.size() * 5 / 8);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = base32_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  if (acc != 0) return std::nullopt;  // spare bits of the last character
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = std::uint32_t(bytes[i]) << 16;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t v = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string out = base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

Result<Bytes> base64_decode(std::string_view text) {
  const std::size_t n = text.size();
  if (n % 4 != 0) return base64_fault("invalid length", n - n % 4);
  Bytes out;
  out.reserve(n / 4 * 3);
  for (std::size_t block = 0; block < n; block += 4) {
    // Padding may only close the last block, and at most two characters of it.
    std::size_t symbols = 4;
    if (block + 4 == n) {
      while (symbols > 0 && text[block + symbols - 1] == '=') --symbols;
      if (symbols < 2) return base64_fault("invalid padding length", block + symbols);
    }
    std::uint8_t v[4];
    for (std::size_t j = 0; j < symbols; ++j) {
      std::uint8_t x = kBase64Values[static_cast<unsigned char>(text[block + j])];
      if (x == 0xff) return base64_fault("invalid symbol", block + j);
      v[j] = x;
    }
    std::uint32_t acc = 0;
    for (std::size_t j = 0; j < symbols; ++j) acc |= std::uint32_t(v[j]) << (18 - 6 * j);
    if (symbols == 2 && (v[1] & 0x0f) != 0) return base64_fault("non-zero trailing bits", block + 1);
    if (symbols == 3 && (v[2] & 0x03) != 0) return base64_fault("non-zero trailing bits", block + 2);
    out.push_back(static_cast<std::uint8_t>(acc >> 16));
    if (symbols >= 3) out.push_back(static_cast<std::uint8_t>(acc >> 8));
    if (symbols == 4) out.push_back(static_cast<std::uint8_t>(acc));
  }
  return out;
}

std::size_t leb128_size(std::uint64_t value) {
  std::size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

std::size_t leb128_put(std::uint64_t value, std::uint8_t* out) {
  std::size_t n = 0;
  while (value >= 0x80) {
    out[n++] = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  out[n++] = static_cast<std::uint8_t>(value);
  return n;
}

Result<std::uint64_t> leb128_read(std::span<const std::uint8_t> in, std::size_t& pos) {
  std::uint64_t value = 0;
  std::size_t p = pos;
  for (int i = 0; i < static_cast<int>(kLeb128Max); ++i) {
    if (p >= in.size()) return Error("a number cut short");
    std::uint8_t b = in[p++];
    if (i == 9) {
      if (b & 0x80) return Error("a number too long");
      value |= std::uint64_t(b & 1) << 63;
      pos = p;
      return value;
    }
    value |= std::uint64_t(b & 0x7f) << (7 * i);
    if (!(b & 0x80)) {
      pos = p;
      return value;
    }
  }
  return Error("a number too long");  // not reached
}

}  // namespace sk::encoding
