#pragma once
// JSON trees, for the few readers that must see a whole value before reading it:
//   Value:   objects keyed in byte order of their keys; a repeated key keeps the
//            later value;
//   Content: objects keep their members in order, repeats included.
// Numbers keep their kind (non-negative integer, negative integer, float).
// Reading a typed value from a tree goes through the same codecs as text does
// (json::from_tree); its errors carry no position.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/codec.h"

namespace sk::json {

enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

template <bool KeepsOrder>
class BasicValue {
 public:
  using Array = std::vector<BasicValue>;
  using Member = std::pair<std::string, BasicValue>;
  using Object = std::conditional_t<KeepsOrder, std::vector<Member>, std::map<std::string, BasicValue, std::less<>>>;

  BasicValue() = default;
  BasicValue(std::nullptr_t) {}
  BasicValue(bool v) : v_(v) {}
  BasicValue(std::uint64_t v) : v_(v) {}
  BasicValue(std::int64_t v) {
    if (v >= 0) {
      v_ = static_cast<std::uint64_t>(v);
    } else {
      v_ = v;
    }
  }
  BasicValue(int v) : BasicValue(static_cast<std::int64_t>(v)) {}
  BasicValue(double v) : v_(v) {}
  BasicValue(std::string v) : v_(std::move(v)) {}
  BasicValue(const char* v) : v_(std::string(v)) {}
  BasicValue(Array v) : v_(std::move(v)) {}
  BasicValue(Object v) : v_(std::move(v)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  // The value as the kind asked for, or null when it is another kind.
  const bool* if_bool() const { return std::get_if<bool>(&v_); }
  const std::uint64_t* if_unsigned() const { return std::get_if<std::uint64_t>(&v_); }
  const std::int64_t* if_signed() const { return std::get_if<std::int64_t>(&v_); }
  const double* if_float() const { return std::get_if<double>(&v_); }
  const std::string* if_string() const { return std::get_if<std::string>(&v_); }
  const Array* if_array() const { return std::get_if<Array>(&v_); }
  const Object* if_object() const { return std::get_if<Object>(&v_); }
  Array* if_array() { return std::get_if<Array>(&v_); }
  Object* if_object() { return std::get_if<Object>(&v_); }

  // A member of an object (for Content, the last of that name), or null.
  const BasicValue* find(std::string_view key) const {
    const Object* o = if_object();
    if (!o) return nullptr;
    if constexpr (KeepsOrder) {
      for (auto it = o->rbegin(); it != o->rend(); ++it) {
        if (it->first == key) return &it->second;
      }
      return nullptr;
    } else {
      auto it = o->find(key);
      return it == o->end() ? nullptr : &it->second;
    }
  }

  friend bool operator==(const BasicValue&, const BasicValue&) = default;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

using Value = BasicValue<false>;
using Content = BasicValue<true>;

template <bool KeepsOrder>
struct Codec<BasicValue<KeepsOrder>> {
  using V = BasicValue<KeepsOrder>;
  static bool read(Reader& r, V& out);
  static void write(Writer& w, const V& v);
};

extern template struct Codec<Value>;
extern template struct Codec<Content>;

// A typed value read from a tree, by the rules of text; errors without position.
template <typename T, bool K>
Result<T> from_tree(const BasicValue<K>& tree) {
  std::string text = to_string(tree);
  Reader r(text);
  r.as_tree();
  T v{};
  if (!Codec<T>::read(r, v) || !r.finish()) return r.error();
  return v;
}

// The tree of a typed value, as its compact text would parse.
template <typename T>
Value to_value(const T& v) {
  std::string text = to_string(v);
  Reader r(text);
  Value out;
  Codec<Value>::read(r, out);  // our own text is always well formed
  return out;
}

}  // namespace sk::json
