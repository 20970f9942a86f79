#pragma once
// JSON writers: compact (no white space at all) and the indented settings layout
// (two spaces a level, "key": value, empty containers as {} and []). Both append to
// one growing byte buffer and cannot fail.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sk::json {

// Shortest text that reads back to the same value of its width, always with a
// fraction or an exponent (1.0, 1e+16, 1e-6), "null" when not finite. At most 32
// bytes are written; returns their count.
std::size_t format_f64(double v, char* out);
std::size_t format_f32(float v, char* out);

// The string between double quotes with the fixed escapes: \" \\ \b \t \n \f \r,
// \u00xx for other bytes below 0x20, well-formed UTF-8 as it stands and U+FFFD
// for each ill-formed sequence (a path or name that is not valid UTF-8).
void append_quoted(std::string& out, std::string_view s);

class Writer {
 public:
  enum class Style : std::uint8_t { Compact, Pretty };

  explicit Writer(std::string& out, Style style = Style::Compact) : out_(out), style_(style) {}

  Style style() const { return style_; }
  // 32-bit floats written as the 64-bit value they widen to exactly (1.1f as
  // 1.100000023841858), for trees that hold every float at 64 bits.
  void widen_floats() { widen_ = true; }
  std::string& out() { return out_; }

  void begin_object() { open('{', false); }
  void end_object() { close('}'); }
  void begin_array() { open('[', true); }
  void end_array() { close(']'); }
  // The name of the next member of the open object; its value follows.
  void key(std::string_view name);
  // The same for a name already written as "name": (compact layout), which
  // records keep for their members; the pretty layout writes it from name.
  void key(std::string_view name, std::string_view quoted);

  void null() { token("null", 4); }
  void boolean(bool v) { v ? token("true", 4) : token("false", 5); }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);
  void f32(float v);
  void string(std::string_view v);
  // A value already in JSON form, placed as it stands.
  void raw(std::string_view json);

  // Open containers; 0 outside everything.
  std::size_t depth() const { return depth_; }

 private:
  struct Level {
    bool array;
    bool first;
  };
  // What goes before a value: nothing after a key, else a comma and (pretty) a
  // line break and indentation inside an array. Returns the bytes written to buf,
  // which must hold kMaxPrefix.
  std::size_t value_prefix(char* buf);
  std::size_t separator(char* buf);  // before a member or element
  std::size_t indent(char* buf, std::size_t levels);
  // A short value: prefix and text in one append.
  void token(const char* text, std::size_t n);
  void open(char c, bool array);
  void close(char c);
  Level& top() { return depth_ <= kInline ? inline_[depth_ - 1] : deep_[depth_ - 1 - kInline]; }

  static constexpr std::size_t kInline = 32;
  static constexpr std::size_t kMaxIndent = 96;  // deeper levels are written in pieces
  static constexpr std::size_t kMaxPrefix = kMaxIndent + 2;
  std::string& out_;
  Style style_;
  std::size_t depth_ = 0;
  bool widen_ = false;
  Level inline_[kInline];
  std::vector<Level> deep_;
};

}  // namespace sk::json
