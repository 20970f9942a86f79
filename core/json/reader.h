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
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"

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
  int peek() {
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
  bool null_or(bool& was_null);
  bool read_null(std::string_view expecting = "unit");
  bool read_bool(bool& out, std::string_view expecting = "a boolean");
  bool read_number(Number& out, std::string_view expecting);
  // A string, escapes decoded. The view points into the text or into scratch
  // space that the next read reuses.
  bool read_str(std::string_view& out, std::string_view expecting = "a string");
  bool read_string(std::string& out, std::string_view expecting = "a string");

  // ---- containers
  // Opens an array (spending depth) or fails with an invalid-type error.
  bool begin_array(std::string_view expecting);
  // Call before each element with first = true at the start; more becomes false
  // once the closing bracket is consumed (the depth comes back then).
  bool next_element(bool& first, bool& more);
  // After the last element a reader wants: the array must close here.
  bool end_array();
  bool begin_object(std::string_view expecting);
  // Reads the next member name (not its colon) or consumes the closing brace.
  bool next_key(bool& first, bool& more, std::string_view& key);
  bool colon() {
    if (peek() == ':') {
      ++pos_;
      return true;
    }
    return colon_missing();
  }
  // An enum value: "name", or {"name" (braced = true), whose colon and payload
  // the caller reads before end_variant(). Any other value is "expected value".
  bool read_variant_name(std::string_view& name, bool& braced);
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

  int depth_left() const { return depth_; }

 private:
  void skip_ws() {
    if (pos_ < n_ && static_cast<unsigned char>(p_[pos_]) > ' ') return;
    skip_ws_run();
  }
  void skip_ws_run();
  bool fail_at(std::size_t end, std::string message);
  bool enter();  // spends one level of depth
  bool colon_missing();
  bool parse_number(Number& out);
  bool scan_number(bool& is_float);  // syntax only
  bool parse_string_body(std::string_view& out, bool keep);  // after the opening quote
  bool parse_string_rest(std::string_view& out, bool keep, std::size_t plain_end);
  bool parse_ident(const char* word, std::size_t len);
  bool skip(bool within_depth);

  const char* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
  int depth_ = kDepthAllowance;
  bool positions_ = true;
  bool failed_ = false;
  std::size_t error_at_ = 0;
  std::string message_;
  std::string scratch_;
};

}  // namespace sk::json
