#include "core/json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/base/text.h"
#include "core/json/scan.h"

namespace sk::json {
namespace {

template <typename F>
struct FloatTraits;
template <>
struct FloatTraits<double> {
  static constexpr std::int64_t kExactBelow = std::int64_t(1) << 50;
  static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4};
};
template <>
struct FloatTraits<float> {
  static constexpr std::int64_t kExactBelow = std::int64_t(1) << 21;
  static constexpr float kPow10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f};
};

// Values with at most four decimals whose digits fit well inside the mantissa
// (pixel places, scales, speeds) have their shortest form found without to_chars:
// the decimals are then several ulps apart, so the fewest decimals that give the
// value back are also the fewest digits. Returns the integer of the digits and
// the number of decimals, or false.
template <typename F>
bool few_decimals(F v, std::int64_t& m, int& k) {
  using T = FloatTraits<F>;
  F a = std::fabs(v);
  if (!(a < static_cast<F>(T::kExactBelow))) return false;
  for (k = 0; k < 5; ++k) {
    F scaled = a * T::kPow10[k];
    if (!(scaled < static_cast<F>(T::kExactBelow))) return false;
    m = std::llrint(scaled);
    if (static_cast<F>(m) / T::kPow10[k] == a) return true;
  }
  return false;
}

// Lays out the shortest digits d1..dn with decimal exponent e: plain notation when
// e lies in [lo, hi], scientific otherwise.
std::size_t lay_out(bool negative, const char* digits, int n, int e, int lo, int hi, char* out) {
  char* o = out;
  if (negative) *o++ = '-';
  if (e >= lo && e <= hi) {
    if (e >= n - 1) {
      std::memcpy(o, digits, n);
      o += n;
      for (int i = 0; i < e - n + 1; ++i) *o++ = '0';
      *o++ = '.';
      *o++ = '0';
    } else if (e >= 0) {
      std::memcpy(o, digits, e + 1);
      o += e + 1;
      *o++ = '.';
      std::memcpy(o, digits + e + 1, n - e - 1);
      o += n - e - 1;
    } else {
      *o++ = '0';
      *o++ = '.';
      for (int i = 0; i < -e - 1; ++i) *o++ = '0';
      std::memcpy(o, digits, n);
      o += n;
    }
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, n - 1);
      o += n - 1;
    }
    *o++ = 'e';
    *o++ = e < 0 ? '-' : '+';
    o = std::to_chars(o, o + 8, e < 0 ? -e : e).ptr;
  }
  return static_cast<std::size_t>(o - out);
}

template <typename F>
std::size_t format_float(F v, int lo, int hi, char* out) {
  if (!std::isfinite(v)) {
    std::memcpy(out, "null", 4);
    return 4;
  }
  const bool negative = std::signbit(v);
  char digits[24];
  int n = 0, e = 0;
  std::int64_t m;
  int k;
  if (few_decimals(v, m, k)) {
    int len = static_cast<int>(std::to_chars(digits, digits + sizeof digits, m).ptr - digits);
    n = len;
    while (n > 1 && digits[n - 1] == '0') --n;
    e = m == 0 ? 0 : len - 1 - k;
    return lay_out(negative, digits, n, e, lo, hi, out);
  }
  // The shortest round-trip digits of the value's own width, in scientific form.
  char sci[40];
  auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const char* p = sci;
  const char* end = res.ptr;
  if (*p == '-') ++p;
  digits[n++] = *p++;
  if (*p == '.') {
    ++p;
    while (p < end && *p != 'e') digits[n++] = *p++;
  }
  ++p;  // 'e'
  bool exp_neg = *p == '-';
  ++p;
  while (p < end) e = e * 10 + (*p++ - '0');
  if (exp_neg) e = -e;
  return lay_out(negative, digits, n, e, lo, hi, out);
}

// 0 for bytes written as they are, else the escape letter, 'u' for \u00xx, or
// 'x' for the first byte of a multi-byte sequence, which is checked.
constexpr auto escape_table() {
  struct T {
    char v[256];
  } t{};
  for (int c = 0; c < 0x20; ++c) t.v[c] = 'u';
  for (int c = 0x80; c < 0x100; ++c) t.v[c] = 'x';
  t.v[static_cast<unsigned char>('\b')] = 'b';
  t.v[static_cast<unsigned char>('\t')] = 't';
  t.v[static_cast<unsigned char>('\n')] = 'n';
  t.v[static_cast<unsigned char>('\f')] = 'f';
  t.v[static_cast<unsigned char>('\r')] = 'r';
  t.v[static_cast<unsigned char>('"')] = '"';
  t.v[static_cast<unsigned char>('\\')] = '\\';
  return t;
}
constexpr auto kEscape = escape_table();

}  // namespace

std::size_t format_f64(double v, char* out) { return format_float(v, -5, 15, out); }
std::size_t format_f32(float v, char* out) { return format_float(v, -6, 12, out); }

namespace {

// Length of the leading run that needs no escape or check.
std::size_t plain_prefix(std::string_view s) {
  return static_cast<std::size_t>(scan::first_special(s.data(), s.data() + s.size()) - s.data());
}

void append_escaped(std::string& out, std::string_view s, std::size_t from) {
  std::size_t run = from;
  for (std::size_t i = from; i < s.size(); ++i) {
    char e = kEscape.v[static_cast<unsigned char>(s[i])];
    if (e == 0) continue;
    if (e == 'x') {
      // Well-formed UTF-8 goes out as it stands; each ill-formed sequence becomes
      // U+FFFD, so nothing written here is refused by a reader.
      text::Decoded d = text::decode_one(s.substr(i));
      if (d.valid) {
        i += d.length - 1;
        continue;
      }
      out.append(s.data() + run, i - run);
      out.append("\xEF\xBF\xBD", 3);
      i += d.length - 1;
      run = i + 1;
      continue;
    }
    out.append(s.data() + run, i - run);
    run = i + 1;
    if (e == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      unsigned char c = static_cast<unsigned char>(s[i]);
      char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(buf, 6);
    } else {
      char buf[2] = {'\\', e};
      out.append(buf, 2);
    }
  }
  out.append(s.data() + run, s.size() - run);
}

// Appends prefix, the quoted text and suffix (one byte, 0 for none) in one step
// when the text needs no escapes.
void append_quoted_between(std::string& out, std::string_view prefix, std::string_view s, char suffix) {
  std::size_t plain = plain_prefix(s);
  if (plain == s.size()) {
    std::size_t old = out.size();
    std::size_t n = prefix.size() + s.size() + 2 + (suffix != 0);
    out.resize(old + n);
    char* d = out.data() + old;
    if (!prefix.empty()) std::memcpy(d, prefix.data(), prefix.size());
    d += prefix.size();
    *d++ = '"';
    if (!s.empty()) std::memcpy(d, s.data(), s.size());
    d += s.size();
    *d++ = '"';
    if (suffix) *d = suffix;
    return;
  }
  out += prefix;
  out += '"';
  out.append(s.data(), plain);
  append_escaped(out, s, plain);
  out += '"';
  if (suffix) out += suffix;
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) { append_quoted_between(out, {}, s, 0); }

std::size_t Writer::indent(char* buf, std::size_t levels) {
  // A line break and two spaces a level; past kMaxIndent the rest goes straight out.
  std::size_t spaces = levels * 2;
  buf[0] = '\n';
  if (spaces > kMaxIndent) {
    out_.append(buf, 1);
    out_.append(spaces - kMaxIndent, ' ');
    std::memset(buf, ' ', kMaxIndent);
    return kMaxIndent;
  }
  std::memset(buf + 1, ' ', spaces);
  return spaces + 1;
}

std::size_t Writer::separator(char* buf) {
  Level& l = top();
  std::size_t n = 0;
  if (!l.first) buf[n++] = ',';
  l.first = false;
  if (style_ == Style::Pretty) {
    if (depth_ * 2 > kMaxIndent) {
      out_.append(buf, n);
      n = 0;
    }
    n += indent(buf + n, depth_);
  }
  return n;
}

std::size_t Writer::value_prefix(char* buf) {
  if (depth_ == 0 || !top().array) return 0;
  return separator(buf);
}

void Writer::token(const char* text, std::size_t n) {
  char buf[kMaxPrefix + 8];
  std::size_t p = value_prefix(buf);
  std::memcpy(buf + p, text, n);
  out_.append(buf, p + n);
}

void Writer::key(std::string_view name) {
  char buf[kMaxPrefix + 72];
  std::size_t n = separator(buf);
  const bool pretty = style_ == Style::Pretty;
  if (name.size() <= 64 && plain_prefix(name) == name.size()) {
    buf[n++] = '"';
    if (!name.empty()) std::memcpy(buf + n, name.data(), name.size());
    n += name.size();
    buf[n++] = '"';
    buf[n++] = ':';
    if (pretty) buf[n++] = ' ';
    out_.append(buf, n);
    return;
  }
  out_.append(buf, n);
  append_quoted(out_, name);
  out_.append(pretty ? ": " : ":");
}

void Writer::key(std::string_view name, std::string_view quoted) {
  if (style_ == Style::Pretty || quoted.size() > 72) return key(name);
  char buf[kMaxPrefix + 72];
  std::size_t n = separator(buf);
  std::memcpy(buf + n, quoted.data(), quoted.size());
  out_.append(buf, n + quoted.size());
}

void Writer::string(std::string_view v) {
  char buf[kMaxPrefix];
  std::size_t p = value_prefix(buf);
  append_quoted_between(out_, std::string_view(buf, p), v, 0);
}

void Writer::raw(std::string_view json) {
  char buf[kMaxPrefix];
  out_.append(buf, value_prefix(buf));
  out_ += json;
}

void Writer::open(char c, bool array) {
  char buf[kMaxPrefix + 1];
  std::size_t n = value_prefix(buf);
  buf[n++] = c;
  out_.append(buf, n);
  ++depth_;
  if (depth_ <= kInline) {
    inline_[depth_ - 1] = {array, true};
  } else {
    if (deep_.size() < depth_ - kInline) deep_.resize(depth_ - kInline);
    deep_[depth_ - 1 - kInline] = {array, true};
  }
}

void Writer::close(char c) {
  bool had_members = !top().first;
  --depth_;
  char buf[kMaxPrefix + 1];
  std::size_t n = 0;
  if (had_members && style_ == Style::Pretty) n = indent(buf, depth_);
  buf[n++] = c;
  out_.append(buf, n);
}

void Writer::u64(std::uint64_t v) {
  char buf[kMaxPrefix + 24];
  std::size_t p = value_prefix(buf);
  out_.append(buf, std::to_chars(buf + p, buf + sizeof buf, v).ptr);
}

void Writer::i64(std::int64_t v) {
  char buf[kMaxPrefix + 24];
  std::size_t p = value_prefix(buf);
  out_.append(buf, std::to_chars(buf + p, buf + sizeof buf, v).ptr);
}

void Writer::f64(double v) {
  char buf[kMaxPrefix + 40];
  std::size_t p = value_prefix(buf);
  out_.append(buf, p + format_f64(v, buf + p));
}

void Writer::f32(float v) {
  if (widen_) return f64(static_cast<double>(v));
  char buf[kMaxPrefix + 40];
  std::size_t p = value_prefix(buf);
  out_.append(buf, p + format_f32(v, buf + p));
}

}  // namespace sk::json
