#pragma once
// Small pure helpers that bring texts from outside into a fixed shape.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace sk::util {

// The text itself when it is an absolute http or https URL whose JSON-escaped form is at
// most 512 bytes; nothing otherwise. Never rewrites the text.
std::optional<std::string> parse_http_url(std::string_view text);
// The same test without the copy.
bool is_http_url(std::string_view text);

// What a connection to an accepted http or https URL needs.
struct HttpUrl {
  bool https = false;
  std::string host;    // brackets removed, lower case, IDNA applied
  std::uint16_t port = 0;  // the default of the scheme when none is written
  std::string target;  // path and query, at least "/"
};
// Accepts exactly what parse_http_url does; says why otherwise.
Result<HttpUrl> split_http_url(std::string_view text);

// RFC 3986 percent-encoding of the UTF-8 bytes: A-Z, a-z, 0-9, "-", ".", "_" and "~" stay;
// every other byte becomes "%" and two upper-case hex digits (a blank is "%20").
std::string percent_encode(std::string_view text);

// Keeps A-Z, a-z, 0-9, '+', '-' and '.', in order, up to 32 of them. May be empty.
std::string clean_version_text(std::string_view text);

// A hardware address: six groups of two hex digits joined by '-' or ':' (mixed allowed).
// Error: "<text> is not a hardware address", the text as received.
Result<std::array<std::uint8_t, 6>> parse_hex_digits(std::string_view text);

}  // namespace sk::util

namespace sk::status {

// Decodes a form-encoded text: '+' is a space, "%hh" the byte hh; any other '%' stays.
// Invalid UTF-8 in the result becomes U+FFFD.
std::string map_chars(std::string_view text);

}  // namespace sk::status

namespace sk::util {

}  // namespace sk::util
