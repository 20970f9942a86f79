#include <algorithm>
#include "core/base/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <fmt/format.h>

namespace sk::text {

Decoded decode_one(std::string_view s) {
  if (s.empty()) return {0, 0, true};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};
  int need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  char32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  std::uint8_t len = 1;
  for (int i = 0; i < need; ++i) {
    if (len >= n) return {kReplacement, len, false};
    unsigned char b = p[len];
    unsigned char l = i == 0 ? lo : 0x80, h = i == 0 ? hi : 0xBF;
    if (b < l || b > h) return {kReplacement, len, false};
    c = (c << 6) | (b & 0x3F);
    ++len;
  }
  return {c, len, true};
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = decode_one(s.substr(i));
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    Decoded d = decode_one(s.substr(i));
    if (d.valid) {
      out.append(s.substr(i, d.length));
    } else {
      append_utf8(out, kReplacement);
    }
    i += d.length;
  }
  return out;
}

std::size_t count_scalars(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) i += decode_one(s.substr(i)).length;
  return count;
}

std::string_view first_scalars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) i += decode_one(s.substr(i)).length;
  return s.substr(0, i);
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    Decoded d = decode_one(s.substr(start));
    if (!d.valid || !is_white_space(d.scalar)) break;
    start += d.length;
  }
  s.remove_prefix(start);
  // From the end: step back over continuation bytes to each scalar's start.
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t b = end - 1;
    while (b > 0 && end - b < 4 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    Decoded d = decode_one(s.substr(b, end - b));
    if (!d.valid || d.length != end - b || !is_white_space(d.scalar)) break;
    end = b;
  }
  return s.substr(0, end);
}

namespace {

template <bool Lower>
std::string map_case(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // ICU reads ill-formed input as U+FFFD; keep that explicit so the result is valid.
  std::string clean;
  if (!is_valid_utf8(s)) {
    clean = lossy_utf8(s);
    s = clean;
  }
  icu::StringPiece piece(s.data(), static_cast<int32_t>(s.size()));
  if (Lower) {
    icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
  } else {
    icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
  }
  if (U_FAILURE(status)) return std::string(s);
  return out;
}

}  // namespace

std::string to_lower(std::string_view s) { return map_case<true>(s); }
std::string to_upper(std::string_view s) { return map_case<false>(s); }

std::string debug_quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    Decoded d = decode_one(s.substr(i));
    char32_t c = d.scalar;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else if (d.valid) {
          out.append(s.substr(i, d.length));
        } else {
          append_utf8(out, kReplacement);
        }
    }
    i += d.length;
  }
  out += '"';
  return out;
}

namespace {

// A part's text indented one more level: four spaces after every line break.
void append_indented(std::string& out, std::string_view part) {
  for (char c : part) {
    out += c;
    if (c == '\n') out += "    ";
  }
}

}  // namespace

std::string debug_struct(std::string_view name, std::initializer_list<DebugField> fields, bool pretty) {
  std::string out(name);
  if (fields.size() == 0) return out;
  out += pretty ? " {\n" : " { ";
  bool first = true;
  for (const DebugField& f : fields) {
    if (pretty) {
      out += "    ";
      out += f.name;
      out += ": ";
      append_indented(out, f.value);
      out += ",\n";
    } else {
      if (!first) out += ", ";
      out += f.name;
      out += ": ";
      out += f.value;
    }
    first = false;
  }
  out += pretty ? "}" : " }";
  return out;
}

std::string debug_tuple(std::string_view name, std::initializer_list<std::string> values, bool pretty) {
  std::string out(name);
  if (values.size() == 0) return out;
  out += pretty ? "(\n" : "(";
  bool first = true;
  for (const std::string& v : values) {
    if (pretty) {
      out += "    ";
      append_indented(out, v);
      out += ",\n";
    } else {
      if (!first) out += ", ";
      out += v;
    }
    first = false;
  }
  out += ')';
  return out;
}

std::string debug_option(const std::string* value, bool pretty) {
  if (!value) return "None";
  return debug_tuple("Some", {*value}, pretty);
}

bool equal_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace sk::text
