// Whether a text is an absolute http or https URL by the URL parsing rules browsers follow.
// Only the steps that can make such a URL fail are carried out: scheme, authority, host and
// port. Path, query and fragment never fail for these schemes, so they are not looked at.

#include <unicode/uidna.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "core/util/text.h"

namespace sk::util {
namespace {

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Ends of the authority in a special URL.
bool authority_end(char c) { return c == '/' || c == '\\' || c == '?' || c == '#'; }

std::size_t json_escaped_size(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      n += 2;
    } else if (c < 0x20) {
      n += 6;
    } else {
      n += 1;
    }
  }
  return n;
}

int hex_digit(char c) {
  if (digit(c)) return c - '0';
  char l = lower(c);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_digit(in[i + 1]) >= 0 && hex_digit(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(in[i + 1]) * 16 + hex_digit(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// One part of a dotted IPv4 host: decimal, 0x hexadecimal or 0-led octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int d = hex_digit(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * radix + d;
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // already too large; keep it there
  }
  return value;
}

bool ends_in_number(std::string_view host) {
  // The last label, or the one before an empty last label.
  std::string_view rest = host;
  if (!rest.empty() && rest.back() == '.') {
    if (rest.size() == 1) return false;
    rest.remove_suffix(1);
  }
  std::size_t dot = rest.rfind('.');
  std::string_view last = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), digit)) return true;
  return ipv4_number(last).has_value();
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool ipv4_ok(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return false;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return false;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return false;
  }
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  return numbers.back() < limit;
}

// The IPv6 address between the brackets, step by step as URL parsing reads it.
bool ipv6_ok(std::string_view in) {
  int piece = 0;
  bool compressed = false;
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return k < in.size() ? in[k] : '\0'; };
  if (at(0) == ':') {
    if (at(1) != ':') return false;
    i = 2;
    ++piece;
    compressed = true;
  }
  while (i < in.size()) {
    if (piece == 8) return false;
    if (in[i] == ':') {
      if (compressed) return false;
      ++i;
      ++piece;
      compressed = true;
      continue;
    }
    std::size_t length = 0;
    while (length < 4 && i < in.size() && hex_digit(in[i]) >= 0) {
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      // Dotted IPv4 in the last 32 bits.
      if (length == 0) return false;
      i -= length;
      if (piece > 6) return false;
      int seen = 0;
      while (i < in.size()) {
        if (seen > 0) {
          if (in[i] == '.' && seen < 4) {
            ++i;
          } else {
            return false;
          }
        }
        if (!digit(at(i))) return false;
        int value = -1;
        while (digit(at(i))) {
          int d = in[i] - '0';
          if (value == -1) {
            value = d;
          } else if (value == 0) {
            return false;
          } else {
            value = value * 10 + d;
          }
          if (value > 255) return false;
          ++i;
        }
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      return seen == 4 && (compressed || piece == 8);
    }
    if (at(i) == ':') {
      ++i;
      if (i >= in.size()) return false;
    } else if (i < in.size()) {
      return false;
    }
    ++piece;
  }
  return compressed || piece == 8;
}

bool forbidden_domain_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

struct IdnaDeleter {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

// Domain to ASCII with hyphen and DNS-length checks off, as URL parsing asks.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  static const std::unique_ptr<UIDNA, IdnaDeleter> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &status);
    return std::unique_ptr<UIDNA, IdnaDeleter>(U_SUCCESS(status) ? p : nullptr);
  }();
  if (!idna) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(n));
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    n = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  if (out.empty()) return std::nullopt;
  return out;
}

// An ASCII host without percent escapes and without punycode labels maps to its own
// lower-case form, so the IDNA step can be left out for it.
bool plain_ascii_host(std::string_view host) {
  for (std::size_t i = 0; i < host.size(); ++i) {
    auto c = static_cast<unsigned char>(host[i]);
    if (c >= 0x80 || c == '%') return false;
    bool label_start = i == 0 || host[i - 1] == '.';
    if (label_start && i + 4 <= host.size() && lower(host[i]) == 'x' && lower(host[i + 1]) == 'n' &&
        host[i + 2] == '-' && host[i + 3] == '-') {
      return false;
    }
  }
  return true;
}

bool host_ok(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return false;
    return ipv6_ok(host.substr(1, host.size() - 2));
  }
  if (plain_ascii_host(host)) {
    for (unsigned char c : host) {
      if (forbidden_domain_char(c)) return false;
    }
    // The number readers take hex digits and the 0x prefix in either case.
    return !ends_in_number(host) || ipv4_ok(host);
  }
  auto ascii = domain_to_ascii(percent_decode(host));
  if (!ascii) return false;
  for (unsigned char c : *ascii) {
    if (forbidden_domain_char(c)) return false;
  }
  if (ends_in_number(*ascii)) return ipv4_ok(*ascii);
  return true;
}

bool port_ok(std::string_view port) {
  std::uint32_t value = 0;
  for (char c : port) {
    if (!digit(c)) return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

// The host as a connection names it: brackets gone, letters lower-cased, IDNA applied,
// IPv4 numbers in dotted decimal.
std::string connect_host(std::string_view host) {
  if (host.front() == '[') return std::string(host.substr(1, host.size() - 2));
  std::string ascii;
  if (plain_ascii_host(host)) {
    for (char c : host) ascii += lower(c);
  } else {
    ascii = domain_to_ascii(percent_decode(host)).value_or(std::string());
  }
  if (!ends_in_number(ascii)) return ascii;
  auto parts = split_dots(ascii);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  std::uint64_t v = 0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) v |= *ipv4_number(parts[i]) << (8 * (3 - i));
  v += *ipv4_number(parts.back());
  return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

bool parses_as_http_url(std::string_view text, HttpUrl* out = nullptr) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  std::string_view s = text;
  auto tab_or_break = [](char c) { return c == '\t' || c == '\n' || c == '\r'; };
  if (std::any_of(text.begin(), text.end(), tab_or_break)) {
    for (char c : text) {
      if (!tab_or_break(c)) input += c;
    }
    s = input;
  }

  if (s.empty() || !alpha(s[0])) return false;
  std::size_t colon = 0;
  while (colon < s.size() && (alpha(s[colon]) || digit(s[colon]) || s[colon] == '+' || s[colon] == '-' ||
                              s[colon] == '.')) {
    ++colon;
  }
  if (colon == s.size() || s[colon] != ':') return false;
  auto scheme_is = [&](std::string_view name) {
    if (colon != name.size()) return false;
    for (std::size_t i = 0; i < colon; ++i) {
      if (lower(s[i]) != name[i]) return false;
    }
    return true;
  };
  if (!scheme_is("http") && !scheme_is("https")) return false;
  const bool https = scheme_is("https");
  s.remove_prefix(colon + 1);

  // Any run of slashes or backslashes before the authority is passed over.
  while (!s.empty() && (s.front() == '/' || s.front() == '\\')) s.remove_prefix(1);
  std::size_t end = 0;
  while (end < s.size() && !authority_end(s[end])) ++end;
  std::string_view authority = s.substr(0, end);
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);

  bool in_brackets = false;
  std::size_t split = authority.size();
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      split = i;
      break;
    }
  }
  std::string_view host = authority.substr(0, split);
  if (!host_ok(host)) return false;
  if (split < authority.size() && !port_ok(authority.substr(split + 1))) return false;
  if (out) {
    out->https = https;
    out->host = connect_host(host);
    std::string_view port = split < authority.size() ? authority.substr(split + 1) : std::string_view();
    out->port = https ? 443 : 80;
    if (!port.empty()) out->port = static_cast<std::uint16_t>(std::stoul(std::string(port)));
    std::string_view rest = s.substr(end);
    std::size_t frag = rest.find('#');
    if (frag != std::string_view::npos) rest = rest.substr(0, frag);
    out->target = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
    for (auto& c : out->target) {
      if (c == '\\') c = '/';
    }
  }
  return true;
}

}  // namespace

bool is_http_url(std::string_view text) { return json_escaped_size(text) <= 512 && parses_as_http_url(text); }

Result<HttpUrl> split_http_url(std::string_view text) {
  HttpUrl url;
  if (json_escaped_size(text) > 512) return Error("the URL is longer than 512 bytes");
  if (!parses_as_http_url(text, &url)) return Error("not an http or https URL");
  return url;
}

std::optional<std::string> parse_http_url(std::string_view text) {
  if (!is_http_url(text)) return std::nullopt;
  return std::string(text);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (alpha(ch) || digit(ch) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace sk::util
