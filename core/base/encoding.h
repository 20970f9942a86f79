#pragma once
// Byte encodings: lower-case hex, RFC 4648 base32 (decoding) and Base64, and LEB128.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace sk::encoding {

using Bytes = std::vector<std::uint8_t>;

// Two lower-case hex digits per byte, first byte first.
std::string hex_lower(std::span<const std::uint8_t> bytes);
inline std::string hex_lower(std::string_view bytes) {
  return hex_lower({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}
// Strict inverse of hex_lower: an even number of the digits 0-9 and a-f only.
std::optional<Bytes> from_hex_lower(std::string_view text);

// Unpadded RFC 4648 base32 ("A"-"Z", "2"-"7"; lower-case letters accepted too).
// Refuses "=", any other character, lengths no encoding has, and non-zero spare bits.
std::optional<Bytes> base32_decode(std::string_view text);

// Standard Base64 alphabet with "=" padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict decoding: the length a multiple of four, padding present and exact, only
// alphabet characters, zero unused bits. A fault reads "<kind> at <offset>", the
// kind being "invalid length", "invalid symbol", "non-zero trailing bits" or
// "invalid padding length", the offset counted in characters of the text.
Result<Bytes> base64_decode(std::string_view text);

// RFC 4648 section 5 (URL- and file-name-safe alphabet, "-" and "_"), without padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);

// Unsigned LEB128: seven bits a byte, lowest group first, shortest form.
inline constexpr std::size_t kLeb128Max = 10;
std::size_t leb128_size(std::uint64_t value);
// Writes into out (at least leb128_size(value) bytes); returns the count written.
std::size_t leb128_put(std::uint64_t value, std::uint8_t* out);
template <typename Buffer>
void leb128_append(Buffer& out, std::uint64_t value) {
  std::uint8_t tmp[kLeb128Max];
  std::size_t n = leb128_put(value, tmp);
  out.insert(out.end(), tmp, tmp + n);
}
// Reads one number at pos and moves pos past it. Longer forms than needed are
// accepted; in a tenth byte only the lowest bit counts. Errors: "a number cut short"
// (the bytes end inside the number), "a number too long" (a tenth byte goes on).
Result<std::uint64_t> leb128_read(std::span<const std::uint8_t> in, std::size_t& pos);

}  // namespace sk::encoding
