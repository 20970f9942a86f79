/*
 * Carries out the complete reading steps behind the inline shortcuts of Reader, which take common
 * compact text themselves and hand over the rest, often with the cursor put back so that a step is
 * repeated here in full. All steps share the cursor pos_, and each failure ends in fail_at, which
 * keeps the first message and its offset; line and column are worked out only on request. Entering
 * a container spends depth_ and consuming its closing byte gives it back, so opening and closing
 * calls must pair up. Decoded strings live in scratch_, so a view of one lasts only until another
 * string with escapes is decoded.
 */
#include "core/json/reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <vector>

#include "core/base/text.h"
#include "core/json/writer.h"
#include "core/json/scan.h"

namespace sk::json {
namespace {

// Bytes a string may hold as they stand: printable ASCII but '"' and '\\'.
using scan::kPlain;

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns 0 to 15, or -1 for a byte that is no hex digit; callers must test the sign before
// shifting the result in.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The table stops at 1e22 because that is the last power of ten a double holds exactly.
// parse_number relies on this: with both operands exact, one multiplication or division rounds
// once and is correct.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Open containers of a skipped value, one bit each (1 = object). Deep nesting of
// unknown values is legal, so this grows on the heap past a few hundred levels.
class BitStack {
 public:
  // The bit is cleared before it is set because pop() leaves old bits behind: an array pushed
  // where an object was must not read as an object.
  void push(bool object) {
    std::size_t word = size_ / 64, bit = size_ % 64;
    if (word < kInline) {
      inline_[word] = (inline_[word] & ~(1ull << bit)) | (std::uint64_t(object) << bit);
    } else {
      std::size_t w = word - kInline;
      // Level 256 is the first on the heap: word 4, so w is 0. Levels grow by one, so a single
      // push_back is enough, and words left by earlier pops are used again.
      if (w >= heap_.size()) heap_.push_back(0);
      heap_[w] = (heap_[w] & ~(1ull << bit)) | (std::uint64_t(object) << bit);
    }
    ++size_;
  }
  void pop() { --size_; }
  // Needs at least one open container; on an empty stack size_ - 1 would wrap around.
  bool top_is_object() const {
    std::size_t i = size_ - 1, word = i / 64, bit = i % 64;
    std::uint64_t w = word < kInline ? inline_[word] : heap_[word - kInline];
    return (w >> bit) & 1;
  }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t kInline = 4;
  std::uint64_t inline_[kInline] = {};
  std::vector<std::uint64_t> heap_;
  std::size_t size_ = 0;
};

}  // namespace

std::string describe(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned: return fmt::format("integer `{}`", n.u);
    case Number::Kind::Signed: return fmt::format("integer `{}`", n.i);
    default: {
      // Floats go through the writer's own formatting, so an error shows 100000000000000000000 as
      // `1e+20`, just as the writer would print it.
      char buf[32];
      std::size_t len = format_f64(n.f, buf);
      return fmt::format("floating point `{}`", std::string_view(buf, len));
    }
  }
}

std::string describe_string(std::string_view s) { return "string " + text::debug_quoted(s); }

namespace {

using scan::first_special;

}  // namespace

// Prepares a name, quotes included, for comparison by words. `"labs"` is 6 bytes, so head holds
// them all and mask covers the low 48 bits; bytes beyond the name then cannot affect the match.
Reader::Quoted Reader::quote_name(std::string_view quoted) {
  Quoted q;
  q.size = quoted.size();
  const std::size_t head = std::min<std::size_t>(q.size, 8);
  std::memcpy(&q.head, quoted.data(), head);
  // Eight bytes need their own case, since shifting a 64-bit value by 64 is undefined.
  q.mask = head == 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (head * 8)) - 1;
  if (q.size > 8) {
    q.tail.assign(quoted.substr(8));
    // Padding lets tail_matches load a whole word for the last, partial step without reading past
    // the tail: 3 remaining bytes become 8.
    q.tail.resize((q.tail.size() + 7) / 8 * 8, '\0');
  }
  return q;
}

// Does the work of next_key_among when white space intervenes or fewer than eight bytes are left.
// A comma with no known name behind it is given back, so that next_key can read the member from
// the start.
int Reader::next_key_among_spaced(bool& first, const Quoted* quoted, std::size_t count) {
  const std::size_t start = pos_;
  int c = peek();
  if (!first) {
    if (c != ',') return -1;
    ++pos_;
    c = peek();
  }
  if (c == '"') {
    const std::size_t left = n_ - pos_;
    int k = -1;
    // key_among_at loads eight bytes at once, which would run past the end here. With fewer left,
    // a name that fits lies wholly in head, so comparing its size in bytes is enough.
    if (left >= 8) {
      k = key_among_at(pos_, quoted, count);
    } else {
      for (std::size_t j = 0; k < 0 && j < count; ++j) {
        if (quoted[j].size <= left && std::memcmp(p_ + pos_, &quoted[j].head, quoted[j].size) == 0) k = static_cast<int>(j);
      }
    }
    if (k >= 0) {
      // The size includes both quotes, so the cursor lands just before the colon.
      pos_ += quoted[k].size;
      first = false;
      return k;
    }
  }
  pos_ = start;
  return -1;
}

// ---- errors

bool Reader::fail_at(std::size_t end, std::string message) {
  // Later failures are ignored, so callers may add their own error while unwinding without hiding
  // the original cause.
  if (!failed_) {
    failed_ = true;
    // fail_peeked passes pos_ + 1, which is one past the text when the cursor is at the end; the
    // clamp keeps error_line and error_column inside the buffer.
    error_at_ = end > n_ ? n_ : end;
    message_ = std::move(message);
  }
  return false;
}

bool Reader::fail(std::string message) { return fail_at(pos_, std::move(message)); }
bool Reader::fail_peeked(std::string message) { return fail_at(pos_ + 1, std::move(message)); }

// Counts the newlines before the error offset by walking from the start, so the cost falls on
// failures and not on ordinary reading.
std::size_t Reader::error_line() const {
  std::size_t line = 1;
  for (std::size_t i = 0; i < error_at_; ++i) line += p_[i] == '\n';
  return line;
}

// Distance back to the previous newline or the start of the text. With `{}x` the offset is 3 and
// so is the column; an error right after a newline gives 0.
std::size_t Reader::error_column() const {
  std::size_t i = error_at_;
  while (i > 0 && p_[i - 1] != '\n') --i;
  return error_at_ - i;
}

Error Reader::error() const {
  if (!positions_) return Error(message_);
  return Error(fmt::format("{} at line {} column {}", message_, error_line(), error_column()));
}

bool Reader::invalid_type_found(std::string_view found, std::string_view expecting) {
  return fail(fmt::format("invalid type: {}, expected {}", found, expecting));
}

// Never returns true. A scalar is read whole first, so a malformed one reports its own syntax
// error and a good one is located at its last byte; arrays and objects are reported at their
// opening byte without reading the contents.
bool Reader::invalid_type(std::string_view expecting) {
  int c = peek();
  switch (c) {
    case -1: return fail_at(n_, "EOF while parsing a value");
    case 'n':
      if (!parse_ident("null", 4)) return false;
      return invalid_type_found("null", expecting);
    case 't':
      if (!parse_ident("true", 4)) return false;
      return invalid_type_found("boolean `true`", expecting);
    case 'f':
      if (!parse_ident("false", 5)) return false;
      return invalid_type_found("boolean `false`", expecting);
    case '"': {
      ++pos_;
      std::string_view s;
      if (!parse_string_body(s, true)) return false;
      return invalid_type_found(describe_string(s), expecting);
    }
    case '[': return fail_peeked(fmt::format("invalid type: sequence, expected {}", expecting));
    case '{': return fail_peeked(fmt::format("invalid type: map, expected {}", expecting));
    default:
      if (c == '-' || is_digit(static_cast<char>(c))) {
        Number n;
        if (!parse_number(n)) return false;
        return invalid_type_found(describe(n), expecting);
      }
      return fail_peeked("expected value");
  }
}

bool Reader::invalid_value(std::string_view found, std::string_view expecting) {
  return fail(fmt::format("invalid value: {}, expected {}", found, expecting));
}

bool Reader::invalid_length(std::size_t count, std::string_view expecting) {
  return fail(fmt::format("invalid length {}, expected {}", count, expecting));
}

bool Reader::missing_field(std::string_view name) { return fail(fmt::format("missing field `{}`", name)); }

bool Reader::duplicate_field(std::string_view name) {
  return fail(fmt::format("duplicate field `{}`", name));
}

// The wording depends on how many names are known: none, one, two joined by "or", or a list in the
// order given.
bool Reader::unknown_variant(std::string_view name, std::span<const std::string_view> known) {
  std::string msg = fmt::format("unknown variant `{}`, ", name);
  if (known.empty()) {
    msg += "there are no variants";
  } else if (known.size() == 1) {
    msg += fmt::format("expected `{}`", known[0]);
  } else if (known.size() == 2) {
    msg += fmt::format("expected `{}` or `{}`", known[0], known[1]);
  } else {
    msg += "expected one of ";
    for (std::size_t i = 0; i < known.size(); ++i) {
      if (i) msg += ", ";
      msg += '`';
      msg += known[i];
      msg += '`';
    }
  }
  return fail(std::move(msg));
}

// ---- tokens

// The word-at-a-time scans find the first differing byte with a count of trailing zeros.
static_assert(std::endian::native == std::endian::little, "the reader's scans assume a little-endian machine");

void Reader::skip_ws_run() {
  while (pos_ < n_) {
    char c = p_[pos_];
    // The eight-byte load needs eight bytes of text; closer to the end, spaces are stepped over
    // one by one below.
    if (c == ' ' && pos_ + 8 <= n_) {
      // Indentation: step over up to eight spaces at once.
      std::uint64_t w;
      std::memcpy(&w, p_ + pos_, 8);
      std::uint64_t other = w ^ 0x2020202020202020ull;
      if (other == 0) {
        pos_ += 8;
      } else {
        // Bytes equal to a space become zero in the XOR. Three spaces and a quote leave the lowest
        // set bit at 25, and 25 >> 3 is 3 bytes to skip. The byte at the cursor is a space, so the
        // step is at least 1 and the loop advances.
        pos_ += static_cast<std::size_t>(__builtin_ctzll(other) >> 3);
      }
      continue;
    }
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
    ++pos_;
  }
}

bool Reader::finish() {
  if (peek() >= 0) return fail_peeked("trailing characters");
  return true;
}

// Starts at index 1 because the caller chose the word by its first letter. `nul` ends too early
// and gives the EOF error, while `nulx` gives "expected ident" at column 4, the byte that differs.
bool Reader::parse_ident_rest(const char* word, std::size_t len) {
  // Where it goes wrong, for the error.
  for (std::size_t i = 1; i < len; ++i) {
    if (pos_ + i >= n_) return fail_at(n_, "EOF while parsing a value");
    if (p_[pos_ + i] != word[i]) return fail_at(pos_ + i + 1, "expected ident");
  }
  pos_ += len;
  return true;
}

bool Reader::read_null(std::string_view expecting) {
  if (peek() != 'n') return invalid_type(expecting);
  return parse_ident("null", 4);
}

// Reached when the inline comparison failed: a word starting with t or f is then misspelled or cut
// short, and anything else is a value of another kind. out is set only on success.
bool Reader::read_bool_rest(bool& out, std::string_view expecting) {
  int c = peek();
  if (c == 't') {
    if (!parse_ident("true", 4)) return false;
    out = true;
    return true;
  }
  if (c == 'f') {
    if (!parse_ident("false", 5)) return false;
    out = false;
    return true;
  }
  return invalid_type(expecting);
}

bool Reader::read_number_rest(Number& out, std::string_view expecting) {
  int c = peek();
  if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
  return invalid_type(expecting);
}

// From the first byte that is not plain on: escapes, multi-byte sequences, errors.
[[gnu::noinline]] bool Reader::parse_string_rest(std::string_view& out, bool keep, std::size_t plain_end) {
  // start stays on the first byte after the opening quote, so that a string without escapes can be
  // returned as a view of the text. The bytes up to plain_end were already scanned and are not
  // looked at again.
  const std::size_t start = pos_;
  pos_ = plain_end;
  bool escaped = false;
  for (;;) {
    // Long runs of plain bytes, and well-formed UTF-8, go without copying.
    const std::size_t run = pos_;
    // The fast scan covers the leading plain bytes; the loop below then goes on byte by byte,
    // since multi-byte sequences have to be validated one at a time.
    pos_ = static_cast<std::size_t>(first_special(p_ + pos_, p_ + n_) - p_);
    while (pos_ < n_) {
      unsigned char c = static_cast<unsigned char>(p_[pos_]);
      if (kPlain[c]) {
        ++pos_;
        continue;
      }
      if (c < 0x80) break;
      text::Decoded d = text::decode_one(std::string_view(p_ + pos_, n_ - pos_));
      if (!d.valid) {
        // A bad sequence that reaches the end of the text counts as cut off, not as malformed.
        if (pos_ + d.length >= n_) return fail_at(n_, "EOF while parsing a string");
        return fail_at(pos_ + d.length, "invalid unicode code point");
      }
      pos_ += d.length;
    }
    // Nothing is copied until an escape turns up. For `a\nb`, scratch_ first takes "a", then the
    // newline, and this line adds the run "b".
    if (escaped && keep) scratch_.append(p_ + run, pos_ - run);
    if (pos_ >= n_) return fail_at(n_, "EOF while parsing a string");
    char c = p_[pos_];
    if (c == '"') {
      // When keep is false, scratch_ was not filled, so after an escape out is not this string's
      // text; such callers may use the result only as a syntax check.
      out = escaped ? std::string_view(scratch_) : std::string_view(p_ + start, pos_ - start);
      ++pos_;
      return true;
    }
    if (c != '\\') return fail_peeked("control character (\\u0000-\\u001F) found while parsing a string");
    if (!escaped) {
      escaped = true;
      // assign drops what an earlier string left in scratch_ and takes everything before the first
      // backslash.
      if (keep) scratch_.assign(p_ + start, pos_ - start);
    }
    ++pos_;
    if (pos_ >= n_) return fail_at(n_, "EOF while parsing a string");
    // The cursor moves past the escape letter first, so "invalid escape" is located on that
    // letter.
    char e = p_[pos_++];
    char plain;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        // Reads exactly four digits at the cursor and stops on the first bad one, which puts the
        // error at that byte.
        auto hex4 = [&](std::uint32_t& v) {
          v = 0;
          for (int i = 0; i < 4; ++i) {
            if (pos_ >= n_) return fail_at(n_, "EOF while parsing a string");
            int h = hex_digit(p_[pos_]);
            if (h < 0) return fail_peeked("unexpected end of hex escape");
            v = v << 4 | static_cast<std::uint32_t>(h);
            ++pos_;
          }
          return true;
        };
        std::uint32_t v;
        if (!hex4(v)) return false;
        // A low surrogate cannot come first; one that properly follows a high surrogate is
        // consumed below and never gets here.
        if (v >= 0xDC00 && v <= 0xDFFF) return fail("lone leading surrogate in hex escape");
        if (v >= 0xD800 && v <= 0xDBFF) {
          // The pair's second half must follow at once.
          if (pos_ >= n_) return fail_at(n_, "EOF while parsing a string");
          if (p_[pos_] != '\\') return fail("lone leading surrogate in hex escape");
          if (pos_ + 1 >= n_) return fail_at(n_, "EOF while parsing a string");
          if (p_[pos_ + 1] != 'u') return fail("lone leading surrogate in hex escape");
          pos_ += 2;
          std::uint32_t lo;
          if (!hex4(lo)) return false;
          if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
          // Each half carries ten bits above 0x10000. For D83D and DE00 this is 0x10000 + 0xF400 +
          // 0x200 = 0x1F600.
          v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
        }
        if (keep) text::append_utf8(scratch_, v);
        // The code point is already appended, and plain was not set on this path, so the append
        // after the switch must be skipped.
        continue;
      }
      default: return fail("invalid escape");
    }
    if (keep) scratch_ += plain;
  }
}

// Numbers: the grammar of RFC 8259; integers exact, the rest through from_chars
// unless the value is exact in one multiplication.
bool Reader::parse_number(Number& out) {
  // The cursor must be on '-' or a digit. start keeps the sign for from_chars, while int_start
  // further down leaves it out.
  const std::size_t start = pos_;
  bool neg = false;
  if (p_[pos_] == '-') {
    neg = true;
    ++pos_;
    if (pos_ >= n_) return fail_at(n_, "EOF while parsing a value");
  }
  std::uint64_t mant = 0;
  bool overflow = false;
  int taken = 0;  // digits in mant: nineteen always fit
  // Adds the digits from pos_ on to mant while it can hold them; the count taken.
  auto take_digits = [&] {
    const int before = taken;
    std::size_t i = pos_;  // a local index, so that the loop need not keep pos_ in memory
    for (; i < n_ && is_digit(p_[i]); ++i) {
      unsigned d = static_cast<unsigned>(p_[i] - '0');
      // A twentieth digit is taken only if the result still fits: after 1844674407370955161 a 5
      // gives the largest 64-bit value, while a 6 sets overflow. Digits past that point are
      // consumed but not added.
      if (taken < 19 || (!overflow && mant <= (UINT64_MAX - d) / 10)) {
        mant = mant * 10 + d;
        ++taken;
      } else {
        overflow = true;
      }
    }
    pos_ = i;
    return taken - before;
  };
  const std::size_t int_start = pos_;
  // A leading zero must stand alone, so 01 is refused while 0 and 0.5 pass.
  if (p_[pos_] == '0') {
    ++pos_;
    if (pos_ < n_ && is_digit(p_[pos_])) return fail_peeked("invalid number");
  } else if (is_digit(p_[pos_])) {
    take_digits();
  } else {
    return fail_peeked("invalid number");
  }
  const std::size_t int_end = pos_;
  bool is_float = false;
  int frac_digits = 0;
  if (pos_ < n_ && p_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= n_) return fail_at(n_, "EOF while parsing a value");
    if (!is_digit(p_[pos_])) return fail_peeked("invalid number");
    // Fraction digits go into the same mant as the integer part, so 2.50 becomes 250 with
    // frac_digits 2.
    frac_digits = take_digits();
  }
  int exp = 0;
  if (pos_ < n_ && (p_[pos_] == 'e' || p_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    bool exp_neg = false;
    if (pos_ < n_ && (p_[pos_] == '+' || p_[pos_] == '-')) {
      exp_neg = p_[pos_] == '-';
      ++pos_;
    }
    if (pos_ >= n_) return fail_at(n_, "EOF while parsing a value");
    if (!is_digit(p_[pos_])) return fail_peeked("invalid number");
    while (pos_ < n_ && is_digit(p_[pos_])) {
      // The check stops exp from growing once it reaches a million, so it stays below ten million
      // and cannot overflow an int; the remaining digits are still consumed.
      if (exp < 1000000) exp = exp * 10 + (p_[pos_] - '0');
      ++pos_;
    }
    if (exp_neg) exp = -exp;
  }
  if (!is_float && !overflow) {
    if (!neg) {
      out.kind = Number::Kind::Unsigned;
      out.u = mant;
      return true;
    }
    if (mant != 0 && mant <= (std::uint64_t(1) << 63)) {
      out.kind = Number::Kind::Signed;
      // Subtracting as unsigned avoids negating a value the signed type cannot hold: a mant of
      // 2^63 becomes the lowest int64 directly.
      out.i = static_cast<std::int64_t>(0 - mant);
      return true;
    }
    // -0 and integers below the signed range read as floats.
  }
  out.kind = Number::Kind::Float;
  // Below 2^53 each integer is exact as a double. 2.50 then has e10 of -2 and gives 250 / 100 =
  // 2.5. An overflowed mant lacks digits and must not be used here.
  if (!overflow && mant < (std::uint64_t(1) << 53)) {
    int e10 = exp - frac_digits;
    if (e10 >= -22 && e10 <= 22) {
      double f = static_cast<double>(mant);
      f = e10 >= 0 ? f * kPow10[e10] : f / kPow10[-e10];
      out.f = neg ? -f : f;
      return true;
    }
  }
  double f = 0;
  // Converts the original text, sign included, so digits that did not fit in mant still count. On
  // a range error f keeps its 0, and the cause must be found by hand.
  auto [ptr, ec] = std::from_chars(p_ + start, p_ + pos_, f);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small: tell them apart by where the first non-zero digit sits.
    long first = 0;
    bool found = false;
    for (std::size_t i = int_start; i < int_end; ++i) {
      if (p_[i] != '0') {
        first = static_cast<long>(int_end - i) - 1;
        found = true;
        break;
      }
    }
    if (!found) {
      // int_end is the position of the point, so the scan begins at the tenths, which have power
      // -1.
      std::size_t i = int_end + 1;
      for (long k = 1; i < pos_ && is_digit(p_[i]); ++i, ++k) {
        if (p_[i] != '0') {
          first = -k;
          found = true;
          break;
        }
      }
    }
    // 1e400 gives 0 + 400 and fails; 1e-400 gives 0 - 400 and reads as zero, with its sign kept on
    // the next line.
    if (found && first + exp > 0) return fail("number out of range");
    f = neg ? -0.0 : 0.0;
  }
  out.f = f;
  return true;
}

// Follows the same grammar and reports the same syntax errors as parse_number, so the two must
// change together; otherwise a number could pass in an unknown member and fail in a known one.
bool Reader::scan_number(bool& is_float) {
  // Syntax only: values of unknown members are not converted, so 1e400 passes there.
  bool neg = p_[pos_] == '-';
  if (neg && ++pos_ >= n_) return fail_at(n_, "EOF while parsing a value");
  if (p_[pos_] == '0') {
    ++pos_;
    if (pos_ < n_ && is_digit(p_[pos_])) return fail_peeked("invalid number");
  } else if (is_digit(p_[pos_])) {
    while (pos_ < n_ && is_digit(p_[pos_])) ++pos_;
  } else {
    return fail_peeked("invalid number");
  }
  is_float = false;
  if (pos_ < n_ && p_[pos_] == '.') {
    is_float = true;
    if (++pos_ >= n_) return fail_at(n_, "EOF while parsing a value");
    if (!is_digit(p_[pos_])) return fail_peeked("invalid number");
    while (pos_ < n_ && is_digit(p_[pos_])) ++pos_;
  }
  if (pos_ < n_ && (p_[pos_] == 'e' || p_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < n_ && (p_[pos_] == '+' || p_[pos_] == '-')) ++pos_;
    if (pos_ >= n_) return fail_at(n_, "EOF while parsing a value");
    if (!is_digit(p_[pos_])) return fail_peeked("invalid number");
    while (pos_ < n_ && is_digit(p_[pos_])) ++pos_;
  }
  return true;
}

// ---- containers

bool Reader::too_deep() { return fail("recursion limit exceeded"); }

// What next_element leaves: anything but a closing bracket.
bool Reader::next_element_rest(bool& first, bool& more) {
  // The inline step has put the cursor back, so a comma it had already passed is met again here.
  int c = peek();
  if (first) {
    if (c < 0) return fail_at(n_, "EOF while parsing a list");
    first = false;
    more = true;
    return true;
  }
  if (c == ',') {
    ++pos_;
    c = peek();
    // `[1,]` is reported at column 4, on the bracket rather than on the comma.
    if (c == ']') return fail_peeked("trailing comma");
    if (c < 0) return fail_at(n_, "EOF while parsing a value");
    more = true;
    return true;
  }
  if (c < 0) return fail_at(n_, "EOF while parsing a list");
  return fail_peeked("expected `,` or `]`");
}

// Closes without next_element, so it has to give the level of depth back itself.
bool Reader::end_array(std::size_t taken) {
  int c = peek();
  if (c == ']') {
    ++pos_;
    ++depth_;
    return true;
  }
  if (c == ',') {
    ++pos_;
    if (peek() == ']') return fail_peeked("trailing comma");
    // In a tree's text, surplus elements make the array too long, so they are counted instead of
    // being called trailing characters.
    if (tree_) return too_many_elements(taken, "fewer elements in array");
    return fail_peeked("trailing characters");
  }
  if (c < 0) return fail_at(n_, "EOF while parsing a list");
  return fail_peeked("trailing characters");
}

bool Reader::end_array_counted(std::size_t taken, std::string_view expecting) {
  if (peek() != ',') return end_array(taken);
  ++pos_;
  if (peek() == ']') return fail_peeked("trailing comma");
  return too_many_elements(taken, expecting);
}

// After the comma that follows the last element taken: the array is measured whole.
bool Reader::too_many_elements(std::size_t taken, std::string_view expecting) {
  // Always fails; the remaining elements are read only to get the total. With 2 taken and `3,4]`
  // left, the error says length 4. A syntax error among them is reported instead.
  std::size_t count = taken;
  for (;;) {
    if (!skip_value()) return false;
    ++count;
    const int c = peek();
    if (c != ',') break;
    ++pos_;
  }
  return invalid_length(count, expecting);
}

// What next_key leaves: anything but a closing brace.
bool Reader::next_key_rest(bool& first, bool& more, std::string_view& key) {
  int c = peek();
  if (first) {
    if (c < 0) return fail_at(n_, "EOF while parsing an object");
    first = false;
  } else if (c == ',') {
    ++pos_;
    c = peek();
    if (c == '}') return fail_peeked("trailing comma");
    if (c < 0) return fail_at(n_, "EOF while parsing a value");
  } else if (c < 0) {
    return fail_at(n_, "EOF while parsing an object");
  } else {
    return fail_peeked("expected `,` or `}`");
  }
  // A member name in JSON text is always a string: a record's keys need no "field
  // identifier" expectation, since nothing else can stand where one is read.
  if (c != '"') return fail_peeked("key must be a string");
  ++pos_;
  more = true;
  return parse_string_body(key, true);
}

bool Reader::colon_missing() {
  int c = peek();
  if (c < 0) return fail_at(n_, "EOF while parsing an object");
  return fail_peeked("expected `:`");
}

// A tree's enum object holds one key; text read from a tree says so as trees do.
constexpr std::string_view kSingleKey = "invalid value: map, expected map with a single key";

bool Reader::read_variant_name_rest(std::string_view& name, bool& braced, bool other_is_invalid_type) {
  int c = peek();
  if (c == '"') {
    braced = false;
    ++pos_;
    return parse_string_body(name, true);
  }
  if (c == '{') {
    ++pos_;
    // The level spent here is given back by end_variant, so a caller that gets braced = true must
    // call it after the payload.
    if (!enter()) return false;
    c = peek();
    // The wording follows positions_, not tree_: a reader without positions speaks of the map as a
    // whole, one with positions points at the byte.
    if (c == '}') return positions_ ? fail_peeked("expected value") : fail(std::string(kSingleKey));
    if (c < 0) return fail_at(n_, "EOF while parsing an object");
    if (c != '"') return fail_peeked("key must be a string");
    ++pos_;
    braced = true;
    return parse_string_body(name, true);
  }
  if (c < 0) return fail_at(n_, "EOF while parsing a value");
  // A tree holds whole values: null, a number, an array or a boolean there is a value
  // of the wrong kind, never a byte that starts none.
  if (tree_ || other_is_invalid_type) return invalid_type("string or map");
  return fail_peeked("expected value");
}

// Accepts only the closing brace, so a second member after the payload is an error. Returns the
// depth spent when the name was read.
bool Reader::end_variant() {
  int c = peek();
  if (c == '}') {
    ++pos_;
    ++depth_;
    return true;
  }
  if (c < 0) return fail_at(n_, "EOF while parsing an object");
  return positions_ ? fail_peeked("expected value") : fail(std::string(kSingleKey));
}

bool Reader::skip(bool within_depth) {
  // Iterative, so nesting costs a bit per level rather than a stack frame. The
  // container steps are the ones typed reading uses; they move depth_ on closing,
  // which is put back at the end.
  BitStack open;
  std::string_view ignored;
  const int saved_depth = depth_;
  // Counts the levels still free apart from depth_, which the closing steps below raise although
  // nothing here spends it.
  int allowance = depth_;
  bool first = false;
  for (;;) {
    bool more = true;
    if (open.size() > 0) {
      // Between values of the innermost open container.
      bool object = open.top_is_object();
      // The colon is read only when there is a key; at the closing brace more is false and the
      // step ends there. For an array the cursor is left on the next element.
      bool ok = object ? next_key(first, more, ignored) && (!more || colon()) : next_element(first, more);
      if (!ok) return false;
      first = false;
      if (!more) {
        open.pop();
        if (within_depth) ++allowance;
        // Closing the outermost container completes the value. Otherwise the closed one was an
        // element of its parent, so the loop goes back for a comma or another closing byte.
        // `[1,{}]` takes both routes.
        if (open.size() == 0) break;
        continue;
      }
    }
    int c = peek();
    switch (c) {
      case -1: return fail_at(n_, "EOF while parsing a value");
      case '"':
        ++pos_;
        // keep is false, so a skipped string is checked without being copied into scratch_.
        if (!parse_string_body(ignored, false)) return false;
        break;
      case 't':
        if (!parse_ident("true", 4)) return false;
        break;
      case 'f':
        if (!parse_ident("false", 5)) return false;
        break;
      case 'n':
        if (!parse_ident("null", 4)) return false;
        break;
      case '[':
      case '{':
        ++pos_;
        // The same test as enter(): with 128 levels free, the 128th nested container fails.
        if (within_depth && --allowance <= 0) return fail("recursion limit exceeded");
        open.push(c == '{');
        // One flag serves all levels: a parent that is returned to has already had an element, so
        // its value is known to be false.
        first = true;
        continue;
      default:
        if (c == '-' || is_digit(static_cast<char>(c))) {
          bool is_float;
          if (!scan_number(is_float)) return false;
          break;
        }
        return fail_peeked("expected value");
    }
    // A scalar with nothing open is the whole value; inside a container the loop goes on to the
    // next separator.
    if (open.size() == 0) break;
  }
  depth_ = saved_depth;
  return true;
}

}  // namespace sk::json
