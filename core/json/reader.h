#pragma once
// A pull reader over JSON text. Typed readers (core/json/codec.h, record.h) read
// straight from it into records; no tree is built on the way.
//
// Every reading call returns true on success. On failure it returns false and the
// reader holds the first error: a fixed text and the place where reading stopped,
// reported as "<text> at line L column C" (lines from 1; the column counts the
// bytes of that line up to and including the last byte examined, 0 when none).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/json/scan.h"

namespace sk::json {

// Objects and arrays a reader enters, counting the outermost: the 128th fails.
inline constexpr int kDepthAllowance = 128;

// A number with the kind its text gives it: a non-negative integer, a negative
// integer, or anything else (a fraction, an exponent, -0, or an integer too large
// for 64 bits).
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;

  double as_double() const {
    switch (kind) {
      case Kind::Unsigned: return static_cast<double>(u);
      case Kind::Signed: return static_cast<double>(i);
      default: return f;
    }
  }
};

// "integer `5`", "floating point `1.5`": how errors describe a value that was found.
std::string describe(const Number& n);
std::string describe_string(std::string_view s);  // string "text"

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), n_(text.size()) {}
  explicit Reader(std::span<const std::uint8_t> bytes)
      : p_(reinterpret_cast<const char*>(bytes.data())), n_(bytes.size()) {}

  // ---- position
  // Skips white space and returns the next byte (0..255), or -1 at the end.
  [[gnu::always_inline]] int peek() {
    skip_ws();
    return pos_ < n_ ? static_cast<unsigned char>(p_[pos_]) : -1;
  }
  void bump() { ++pos_; }
  std::size_t offset() const { return pos_; }
  std::string_view text() const { return {p_, n_}; }
  // White space, then the end of the text; anything else is "trailing characters".
  bool finish();

  // ---- scalars. A value of another kind is an invalid-type error naming `expecting`.
  // Consumes `null` and sets was_null, or leaves any other value for the caller.
  bool null_or(bool& was_null) {
    was_null = false;
    if (peek() != 'n') return true;
    if (!parse_ident("null", 4)) return false;
    was_null = true;
    return true;
  }
  bool read_null(std::string_view expecting = "unit");
  bool read_bool(bool& out, std::string_view expecting = "a boolean") {
    int c = peek();
    if (c == 't' && take_word("true", 4)) {
      out = true;
      return true;
    }
    if (c == 'f' && take_word("false", 5)) {
      out = false;
      return true;
    }
    return read_bool_rest(out, expecting);
  }
  [[gnu::always_inline]] bool read_number(Number& out, std::string_view expecting) {
    int c = peek();
    if (c >= '0' && c <= '9' && small_unsigned(out)) return true;
    return read_number_rest(out, expecting);
  }
  // A string, escapes decoded. The view points into the text or into scratch
  // space that the next read reuses.
  bool read_str(std::string_view& out, std::string_view expecting = "a string") {
    if (peek() != '"') return invalid_type(expecting);
    ++pos_;
    return parse_string_body(out, true);
  }
  bool read_string(std::string& out, std::string_view expecting = "a string") {
    std::string_view s;
    if (!read_str(s, expecting)) return false;
    // Appended to a fresh string rather than assigned: clear of the general replace.
    if (out.empty()) {
      out.append(s);
    } else {
      out = std::string(s);
    }
    return true;
  }

  // ---- containers
  // Opens an array (spending depth) or fails with an invalid-type error.
  bool begin_array(std::string_view expecting) {
    if (peek() != '[') return invalid_type(expecting);
    ++pos_;
    return enter();
  }
  // Call before each element with first = true at the start; more becomes false
  // once the closing bracket is consumed (the depth comes back then).
  bool next_element(bool& first, bool& more) {
    // A closing bracket, or a value next (after its comma): anything else is an
    // error that the full step reports.
    const std::size_t start = pos_;
    int c = peek();
    if (c == ']') return close(more);
    if (c >= 0 && !first && c == ',') {
      ++pos_;
      c = peek();
      if (c >= 0 && c != ']') {
        more = true;
        return true;
      }
    } else if (c >= 0 && first) {
      first = false;
      more = true;
      return true;
    }
    pos_ = start;
    return next_element_rest(first, more);
  }
  // After the last element a reader wants (`taken` of them): the array must close here.
  bool end_array(std::size_t taken);
  // The same for a reader that counts what is left over, in text as from a tree: the
  // array's whole length, with `expecting` saying how many it takes.
  bool end_array_counted(std::size_t taken, std::string_view expecting);
  bool begin_object(std::string_view expecting) {
    if (peek() != '{') return invalid_type(expecting);
    ++pos_;
    return enter();
  }
  // Reads the next member name (not its colon) or consumes the closing brace.
  bool next_key(bool& first, bool& more, std::string_view& key) {
    // A closing brace, or a plain name next (after its comma): anything else goes
    // the full way, which also finds every error.
    const std::size_t start = pos_;
    int c = peek();
    if (c == '}') return close(more);
    if (!first && c == ',') {
      ++pos_;
      c = peek();
    } else if (!first) {
      c = -1;
    }
    if (c == '"' && plain_string(key)) {
      first = false;
      more = true;
      return true;
    }
    pos_ = start;
    return next_key_rest(first, more, key);
  }
  // The next member's name when it is one of quoted[0 .. count) (each a plain name
  // in its quotes, made by quote_name), with the comma before it: its place there,
  // or -1 with nothing consumed. Readers that know which names to expect try this
  // before next_key.
  struct Quoted {
    std::uint64_t head = 0;  // the first eight bytes, zeros after the last
    std::uint64_t mask = 0;  // which bytes of head count
    std::string tail;        // the bytes after the first eight, zeros to a multiple of eight
    std::size_t size = 0;    // all the bytes
  };
  static Quoted quote_name(std::string_view quoted);
  [[gnu::always_inline]] int next_key_among(bool& first, const Quoted* quoted, std::size_t count) {
    // Compact text (the comma and the quote straight on, a word of text left) is
    // matched here; anything else goes the general way.
    const std::size_t at = first ? pos_ : pos_ + 1;
    if (at + 8 > n_ || (!first && p_[pos_] != ',') || p_[at] != '"') return next_key_among_spaced(first, quoted, count);
    const int k = key_among_at(at, quoted, count);
    if (k >= 0) {
      pos_ = at + quoted[k].size;
      first = false;
    }
    return k;
  }
  // A string value that is one of quoted[0 .. count) as it stands, consumed: its
  // place there, or -1 with at most white space consumed.
  int string_among(const Quoted* quoted, std::size_t count) {
    if (peek() != '"' || n_ - pos_ < 8) return -1;
    const int k = key_among_at(pos_, quoted, count);
    if (k >= 0) pos_ += quoted[k].size;
    return k;
  }
  [[gnu::always_inline]] bool colon() {
    if (peek() == ':') {
      ++pos_;
      return true;
    }
    return colon_missing();
  }
  // An enum value: "name", or {"name" (braced = true), whose colon and payload
  // the caller reads before end_variant(). Any other value is "expected value" in
  // text, a syntax error, unless other_is_invalid_type; read from a tree it is
  // always the invalid type it is, expecting "string or map".
  bool read_variant_name(std::string_view& name, bool& braced, bool other_is_invalid_type = false) {
    if (peek() == '"') {
      braced = false;
      ++pos_;
      return parse_string_body(name, true);
    }
    return read_variant_name_rest(name, braced, other_is_invalid_type);
  }
  // The closing brace of a braced variant; anything else is "expected value".
  bool end_variant();

  // Any one value, checked for syntax and dropped, at any depth and without using
  // the depth allowance (values of unknown members).
  bool skip_value() { return skip(false); }
  // The same, but within the depth allowance like any value read.
  bool skip_value_within_depth() { return skip(true); }

  // ---- errors (each returns false)
  bool fail(std::string message);  // at the last consumed byte
  bool fail_peeked(std::string message);  // including the byte under the cursor
  // Reads the value under the cursor to describe it, then "invalid type: <found>,
  // expected <expecting>" (or the syntax error met while reading it).
  bool invalid_type(std::string_view expecting);
  bool invalid_type_found(std::string_view found, std::string_view expecting);
  bool invalid_value(std::string_view found, std::string_view expecting);
  bool invalid_length(std::size_t count, std::string_view expecting);
  bool missing_field(std::string_view name);
  bool duplicate_field(std::string_view name);
  // "unknown variant `x`, expected `a` or `b`" / "expected one of `a`, `b`, `c`".
  bool unknown_variant(std::string_view name, std::span<const std::string_view> known);

  bool failed() const { return failed_; }
  const std::string& error_message() const { return message_; }
  std::size_t error_line() const;
  std::size_t error_column() const;
  // The message with its position, or the message alone for readers made with
  // without_positions().
  Error error() const;

  // For text that stands for an already parsed value: errors carry no position.
  Reader& without_positions() {
    positions_ = false;
    return *this;
  }
  bool positions() const { return positions_; }
  // For the text of a tree: positions go as above, and an array with elements beyond
  // those a reader takes is too long rather than followed by trailing characters.
  Reader& as_tree() {
    tree_ = true;
    return without_positions();
  }

  int depth_left() const { return depth_; }

 private:
  [[gnu::always_inline]] void skip_ws() {
    if (pos_ < n_ && static_cast<unsigned char>(p_[pos_]) > ' ') return;
    skip_ws_run();
  }
  void skip_ws_run();
  bool fail_at(std::size_t end, std::string message);
  // The closing bracket or brace under the cursor: the depth comes back.
  bool close(bool& more) {
    ++pos_;
    ++depth_;
    more = false;
    return true;
  }
  // Spends one level of depth.
  bool enter() { return --depth_ > 0 || too_deep(); }
  bool too_deep();
  bool colon_missing();
  bool parse_number(Number& out);
  // A plain non-negative integer of up to 19 digits under the cursor: read, or
  // false with nothing consumed for any other number (the full parse decides).
  bool small_unsigned(Number& out) {
    std::size_t i = pos_;
    const std::size_t stop = n_ - i > 19 ? i + 19 : n_;
    std::uint64_t v = 0;
    while (i < stop && p_[i] >= '0' && p_[i] <= '9') v = v * 10 + static_cast<unsigned>(p_[i++] - '0');
    if (i < n_) {
      char c = p_[i];
      if ((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E') return false;
    }
    if (p_[pos_] == '0' && i - pos_ > 1) return false;
    out.kind = Number::Kind::Unsigned;
    out.u = v;
    pos_ = i;
    return true;
  }
  // A string without escapes or multi-byte sequences after the opening quote (under
  // the cursor): a view of the text, or false with nothing consumed.
  bool plain_string(std::string_view& out) {
    const char* begin = p_ + pos_ + 1;
    const char* stop = scan::first_special(begin, p_ + n_);
    if (stop == p_ + n_ || *stop != '"') return false;
    out = std::string_view(begin, static_cast<std::size_t>(stop - begin));
    pos_ = static_cast<std::size_t>(stop - p_) + 1;
    return true;
  }
  bool read_bool_rest(bool& out, std::string_view expecting);
  bool read_number_rest(Number& out, std::string_view expecting);
  bool next_element_rest(bool& first, bool& more);
  bool too_many_elements(std::size_t taken, std::string_view expecting);
  bool next_key_rest(bool& first, bool& more, std::string_view& key);
  bool read_variant_name_rest(std::string_view& name, bool& braced, bool other_is_invalid_type);
  bool scan_number(bool& is_float);  // syntax only
  // After the opening quote.
  bool parse_string_body(std::string_view& out, bool keep) {
    // Most strings are plain ASCII up to the closing quote: a view of the text.
    const char* begin = p_ + pos_;
    const char* stop = scan::first_special(begin, p_ + n_);
    if (stop < p_ + n_ && *stop == '"') {
      out = std::string_view(begin, static_cast<std::size_t>(stop - begin));
      pos_ = static_cast<std::size_t>(stop - p_) + 1;
      return true;
    }
    return parse_string_rest(out, keep, static_cast<std::size_t>(stop - p_));
  }
  bool parse_string_rest(std::string_view& out, bool keep, std::size_t plain_end);
  int next_key_among_spaced(bool& first, const Quoted* quoted, std::size_t count);
  // Which of quoted[0 .. count) the text at `at` (a quote, eight bytes left at least)
  // starts with, or -1. One word tells most names apart; only a longer name is read on.
  [[gnu::always_inline]] int key_among_at(std::size_t at, const Quoted* quoted, std::size_t count) const {
    std::uint64_t x;
    std::memcpy(&x, p_ + at, 8);
    for (std::size_t k = 0; k < count; ++k) {
      const Quoted& q = quoted[k];
      if (((x ^ q.head) & q.mask) == 0 && (q.size <= 8 || tail_matches(q, at))) return static_cast<int>(k);
    }
    return -1;
  }
  // The bytes of q after its head against the text from at + 8 on: a word at a time,
  // the last, short one masked when the text has eight bytes left.
  bool tail_matches(const Quoted& q, std::size_t at) const {
    std::size_t n = q.size - 8;
    std::size_t left = n_ - at - 8;
    if (left < n) return false;
    const char* p = p_ + at + 8;
    const char* t = q.tail.data();
    std::uint64_t x, y;
    for (; n >= 8; n -= 8, left -= 8, p += 8, t += 8) {
      std::memcpy(&x, p, 8);
      std::memcpy(&y, t, 8);
      if (x != y) return false;
    }
    if (n == 0) return true;
    if (left >= 8) {
      std::memcpy(&x, p, 8);
      std::memcpy(&y, t, 8);
      return ((x ^ y) & ((std::uint64_t(1) << (n * 8)) - 1)) == 0;
    }
    return std::memcmp(p, t, n) == 0;
  }
  // The word under the cursor, consumed; false with nothing consumed otherwise.
  bool take_word(const char* word, std::size_t len) {
    if (n_ - pos_ < len || std::memcmp(p_ + pos_, word, len) != 0) return false;
    pos_ += len;
    return true;
  }
  bool parse_ident(const char* word, std::size_t len) { return take_word(word, len) || parse_ident_rest(word, len); }
  bool parse_ident_rest(const char* word, std::size_t len);
  bool skip(bool within_depth);

  const char* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
  int depth_ = kDepthAllowance;
  bool positions_ = true;
  bool tree_ = false;
  bool failed_ = false;
  std::size_t error_at_ = 0;
  std::string message_;
  std::string scratch_;
};

}  // namespace sk::json
