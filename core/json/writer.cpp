#include "core/json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace sk::json {
namespace {

// Lays out the digits of to_chars' shortest scientific form: plain notation when
// the decimal exponent lies in [lo, hi], scientific otherwise.
template <typename F>
std::size_t format_float(F v, int lo, int hi, char* out) {
  if (!std::isfinite(v)) {
    std::memcpy(out, "null", 4);
    return 4;
  }
  char sci[40];
  auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const char* p = sci;
  const char* end = res.ptr;
  char* o = out;
  if (*p == '-') {
    *o++ = '-';
    ++p;
  }
  char digits[24];
  int n = 0;
  digits[n++] = *p++;
  if (*p == '.') {
    ++p;
    while (p < end && *p != 'e') digits[n++] = *p++;
  }
  // p at 'e'
  ++p;
  bool exp_neg = *p == '-';
  ++p;
  int e = 0;
  while (p < end) e = e * 10 + (*p++ - '0');
  if (exp_neg) e = -e;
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

// 0 for bytes written as they are, else the escape letter, or 'u' for \u00xx.
constexpr auto escape_table() {
  struct T {
    char v[256];
  } t{};
  for (int c = 0; c < 0x20; ++c) t.v[c] = 'u';
  t.v['\b'] = 'b';
  t.v['\t'] = 't';
  t.v['\n'] = 'n';
  t.v['\f'] = 'f';
  t.v['\r'] = 'r';
  t.v['"'] = '"';
  t.v['\\'] = '\\';
  return t;
}
constexpr auto kEscape = escape_table();

}  // namespace

std::size_t format_f64(double v, char* out) { return format_float(v, -5, 15, out); }
std::size_t format_f32(float v, char* out) { return format_float(v, -6, 12, out); }

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char e = kEscape.v[static_cast<unsigned char>(s[i])];
    if (e == 0) continue;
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
  out += '"';
}

void Writer::newline_indent(std::size_t levels) {
  out_ += '\n';
  out_.append(levels * 2, ' ');
}

void Writer::separator() {
  Level& l = top();
  if (!l.first) out_ += ',';
  l.first = false;
  if (style_ == Style::Pretty) newline_indent(depth_);
}

void Writer::key(std::string_view name) {
  separator();
  append_quoted(out_, name);
  if (style_ == Style::Pretty) {
    out_ += ": ";
  } else {
    out_ += ':';
  }
}

void Writer::open(char c, bool array) {
  value_prefix();
  out_ += c;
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
  if (had_members && style_ == Style::Pretty) newline_indent(depth_);
  out_ += c;
}

void Writer::u64(std::uint64_t v) {
  value_prefix();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void Writer::i64(std::int64_t v) {
  value_prefix();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void Writer::f64(double v) {
  value_prefix();
  char buf[40];
  out_.append(buf, format_f64(v, buf));
}

void Writer::f32(float v) {
  value_prefix();
  char buf[40];
  out_.append(buf, format_f32(v, buf));
}

}  // namespace sk::json
