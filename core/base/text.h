#pragma once
// UTF-8 and Unicode helpers: iteration by scalar value, lossy decoding, the
// White_Space set, case mapping (through ICU) and the quoted debug form of a text.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace sk::text {

inline constexpr char32_t kReplacement = 0xFFFD;

// One step of decoding: the scalar at the front of the bytes and how many bytes it
// took. An ill-formed sequence gives U+FFFD for its longest ill-formed start (at
// least one byte), valid = false. Empty input gives length 0.
struct Decoded {
  char32_t scalar;
  std::uint8_t length;
  bool valid;
};
Decoded decode_one(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);
// The bytes with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t scalar);

// for (char32_t c : text::Scalars(s)): scalar values, U+FFFD for ill-formed bytes.
class Scalars {
 public:
  explicit Scalars(std::string_view s) : s_(s) {}
  class iterator {
   public:
    using value_type = char32_t;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(std::string_view rest) : rest_(rest), d_(decode_one(rest)) {}
    char32_t operator*() const { return d_.scalar; }
    iterator& operator++() {
      rest_.remove_prefix(d_.length);
      d_ = decode_one(rest_);
      return *this;
    }
    iterator operator++(int) {
      iterator t = *this;
      ++*this;
      return t;
    }
    // Byte offset of the current scalar from the end; equal iterators share it.
    bool operator==(const iterator& o) const { return rest_.size() == o.rest_.size(); }
    // Bytes of the current scalar as they stand in the text.
    std::string_view bytes() const { return rest_.substr(0, d_.length); }

   private:
    std::string_view rest_;
    Decoded d_{0, 0, true};
  };
  iterator begin() const { return iterator(s_); }
  iterator end() const { return iterator(s_.substr(s_.size())); }

 private:
  std::string_view s_;
};

std::size_t count_scalars(std::string_view s);
// The longest prefix holding at most n scalars (ill-formed bytes count as U+FFFD would).
std::string_view first_scalars(std::string_view s, std::size_t n);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
std::string_view trim_white_space(std::string_view s);

// Full Unicode case mapping, locale independent (ICU root). Ill-formed bytes become U+FFFD.
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
// Equal when only the letters A-Z and a-z differ in case.
bool equal_ascii_case(std::string_view a, std::string_view b);

// The text between double quotes with the escapes of a debug form: \" \\ \t \r \n \0,
// and \u{hex} for every other control character; everything else as it stands.
std::string debug_quoted(std::string_view s);

// Debug forms of records and tuples, from the debug forms of their parts:
//   compact: Name { a: 1, b: "x" }     Name(1, 2)     a record without fields: Name
//   pretty:  one field a line, indented by four spaces, each followed by a comma.
struct DebugField {
  std::string_view name;
  std::string value;  // already in debug form
};
std::string debug_struct(std::string_view name, std::initializer_list<DebugField> fields, bool pretty = false);
std::string debug_tuple(std::string_view name, std::initializer_list<std::string> values, bool pretty = false);
// None, or Some(value).
std::string debug_option(const std::string* value, bool pretty = false);

}  // namespace sk::text
