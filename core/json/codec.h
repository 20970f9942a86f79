#pragma once
// Typed reading and writing: Codec<T> reads a T from a Reader and writes it to a
// Writer. Built in: bool, the integer types (u8 ... u64, i8 ... i64), float, double,
// std::string, std::optional, std::vector, std::set, std::map with text keys,
// std::pair and std::array. Records, enums and variants get theirs from a
// descriptor (core/json/record.h); anything else may specialise Codec itself.
//
// A reader reads into a freshly value-initialised T and on failure leaves it in
// any state: the caller drops it. Entry points:
//   json::parse<T>(text)        the whole text is one T (white space around it)
//   json::to_string(v)          compact text
//   json::to_pretty_string(v)   the indented settings layout
//   json::read(reader, v) / json::write(writer, v)   inside a larger text

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/encoding.h"
#include "core/base/error.h"
#include "core/base/kept.h"
#include "core/base/number.h"
#include "core/json/reader.h"
#include "core/json/writer.h"

namespace sk::json {

template <typename T, typename = void>
struct Codec;

template <typename T>
bool read(Reader& r, T& out) {
  return Codec<T>::read(r, out);
}
template <typename T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

template <typename T>
Result<T> parse(std::string_view text) {
  Reader r(text);
  T v{};
  if (!Codec<T>::read(r, v) || !r.finish()) return r.error();
  return v;
}

template <typename T>
std::string to_string(const T& v) {
  std::string out;
  out.reserve(128);
  Writer w(out);
  Codec<T>::write(w, v);
  return out;
}

template <typename T>
std::string to_pretty_string(const T& v) {
  std::string out;
  out.reserve(128);
  Writer w(out, Writer::Style::Pretty);
  Codec<T>::write(w, v);
  return out;
}

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
inline constexpr bool is_optional_v = is_optional<T>::value;

// "Set" for the members written only when set: present, true, non-zero, non-empty.
template <typename T>
bool is_set(const T& v) {
  if constexpr (is_optional_v<T>) {
    return v.has_value();
  } else if constexpr (std::is_same_v<T, bool>) {
    return v;
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    return v != T{};
  } else if constexpr (requires { v.empty(); }) {
    return !v.empty();
  } else {
    return true;
  }
}

// ---- scalars

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& out) { return r.read_bool(out); }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <typename I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

// An integer of type I from a number read, or the error the number deserves.
template <typename I>
bool integer_from(Reader& r, const Number& n, I& out, std::string_view expecting = integer_name<I>()) {
  using L = std::numeric_limits<I>;
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u > static_cast<std::uint64_t>(L::max())) return r.invalid_value(describe(n), expecting);
      out = static_cast<I>(n.u);
      return true;
    case Number::Kind::Signed:
      if constexpr (std::is_signed_v<I>) {
        if (n.i >= static_cast<std::int64_t>(L::min())) {
          out = static_cast<I>(n.i);
          return true;
        }
      }
      return r.invalid_value(describe(n), expecting);
    default: return r.invalid_type_found(describe(n), expecting);
  }
}

template <typename I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>>> {
  static constexpr std::string_view expecting = integer_name<I>();
  static bool read(Reader& r, I& out) {
    Number n;
    if (!r.read_number(n, expecting)) return false;
    // Most are small and not negative: no call for those.
    if (n.kind == Number::Kind::Unsigned && n.u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      out = static_cast<I>(n.u);
      return true;
    }
    return integer_from(r, n, out);
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.i64(v);
    } else {
      w.u64(v);
    }
  }
};

template <>
struct Codec<double> {
  static bool read(Reader& r, double& out) {
    Number n;
    if (!r.read_number(n, "f64")) return false;
    out = n.as_double();
    return true;
  }
  static void write(Writer& w, double v) { w.f64(v); }
};

template <>
struct Codec<float> {
  static bool read(Reader& r, float& out) {
    Number n;
    if (!r.read_number(n, "f32")) return false;
    out = narrow_to_float(n.as_double());
    return true;
  }
  static void write(Writer& w, float v) { w.f32(v); }
};

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& out) { return r.read_string(out); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

// ---- containers

template <typename T>
struct Codec<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& out) {
    bool was_null;
    if (!r.null_or(was_null)) return false;
    if (was_null) {
      out.reset();
      return true;
    }
    return Codec<T>::read(r, out.emplace());
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

// Reads an array whose elements go to element(reader) -> bool.
template <typename F>
bool read_array(Reader& r, std::string_view expecting, F&& element) {
  if (!r.begin_array(expecting)) return false;
  bool first = true, more;
  for (;;) {
    if (!r.next_element(first, more)) return false;
    if (!more) return true;
    if (!element(r)) return false;
  }
}

// Reads an object whose members go to member(reader, key) -> bool, called after
// the colon. The key view is valid until the member reads a string.
template <typename F>
bool read_object(Reader& r, std::string_view expecting, F&& member) {
  if (!r.begin_object(expecting)) return false;
  bool first = true, more;
  std::string_view key;
  for (;;) {
    if (!r.next_key(first, more, key)) return false;
    if (!more) return true;
    if (!r.colon() || !member(r, key)) return false;
  }
}

template <typename T, typename A>
struct Codec<std::vector<T, A>> {
  static bool read(Reader& r, std::vector<T, A>& out) {
    return read_array(r, "a sequence", [&](Reader& r) {
      // Most lists are short: one allocation for the first few, not one per doubling.
      if (out.capacity() == 0) out.reserve(4);
      return Codec<T>::read(r, out.emplace_back());
    });
  }
  static void write(Writer& w, const std::vector<T, A>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

template <typename T, typename C, typename A>
struct Codec<std::set<T, C, A>> {
  static bool read(Reader& r, std::set<T, C, A>& out) {
    return read_array(r, "a sequence", [&](Reader& r) {
      T e{};
      if (!Codec<T>::read(r, e)) return false;
      // Sets are written in order, so the end is the hint; an element given twice
      // keeps the first.
      out.emplace_hint(out.end(), std::move(e));
      return true;
    });
  }
  static void write(Writer& w, const std::set<T, C, A>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

// Key types that are text: std::string, and any type that says so with a member
// `is_text_key` and is built from a std::string_view.
template <typename K>
concept TextKey = std::is_same_v<K, std::string> || requires { typename K::is_text_key; };

// Maps keyed by text, written in key order; a key given twice keeps the later value.
template <TextKey K, typename V, typename C, typename A>
struct Codec<std::map<K, V, C, A>> {
  static bool read(Reader& r, std::map<K, V, C, A>& out) {
    return read_object(r, "a map", [&](Reader& r, std::string_view key) {
      // Maps are written in key order, so the end is the hint; the map compares the
      // key with its last one itself, and looks it up when that was wrong.
      const std::size_t before = out.size();
      auto it = out.emplace_hint(out.end(), std::piecewise_construct, std::forward_as_tuple(key), std::tuple<>());
      if (out.size() == before) it->second = V{};
      return Codec<V>::read(r, it->second);
    });
  }
  static void write(Writer& w, const std::map<K, V, C, A>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(std::string_view(k));
      Codec<V>::write(w, e);
    }
    w.end_object();
  }
};

// Maps keyed by integers, the keys written as decimal text ({"80":...}).
template <typename K, typename V, typename C, typename A>
  requires(std::is_integral_v<K> && !std::is_same_v<K, bool>)
struct Codec<std::map<K, V, C, A>> {
  static bool read(Reader& r, std::map<K, V, C, A>& out) {
    return read_object(r, "a map", [&](Reader& r, std::string_view key) {
      K k{};
      if (!key_from_text(r, key, k)) return false;
      auto [it, fresh] = out.try_emplace(k);
      if (!fresh) it->second = V{};
      return Codec<V>::read(r, it->second);
    });
  }
  static void write(Writer& w, const std::map<K, V, C, A>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(std::to_string(k));
      Codec<V>::write(w, e);
    }
    w.end_object();
  }
  // The key must be the plain decimal text of a K: no sign for unsigned types, no
  // leading zeros, no white space.
  static bool key_from_text(Reader& r, std::string_view key, K& out) {
    Reader inner(key);
    Number n;
    bool is_number = !key.empty() && (key[0] == '-' || (key[0] >= '0' && key[0] <= '9')) &&
                     inner.read_number(n, "") && inner.offset() == key.size();
    if (!is_number || n.kind == Number::Kind::Float) {
      return r.invalid_type_found(describe_string(key), integer_name<K>());
    }
    return integer_from(r, n, out);
  }
};

// Fixed-length arrays: each element read in turn, then the array must close.
template <std::size_t N, typename F>
bool read_fixed(Reader& r, std::string_view expecting, F&& element) {
  if (!r.begin_array(expecting)) return false;
  bool first = true, more;
  for (std::size_t i = 0; i < N; ++i) {
    if (!r.next_element(first, more)) return false;
    if (!more) return r.invalid_length(i, expecting);
    if (!element(r, i)) return false;
  }
  return r.end_array(N);
}

template <typename A, typename B>
struct Codec<std::pair<A, B>> {
  static bool read(Reader& r, std::pair<A, B>& out) {
    return read_fixed<2>(r, "a tuple of size 2", [&](Reader& r, std::size_t i) {
      return i == 0 ? Codec<A>::read(r, out.first) : Codec<B>::read(r, out.second);
    });
  }
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    Codec<A>::write(w, v.first);
    Codec<B>::write(w, v.second);
    w.end_array();
  }
};

template <typename... T>
struct Codec<std::tuple<T...>> {
  static bool read(Reader& r, std::tuple<T...>& out) {
    static const Kept<std::string> expecting("a tuple of size " + std::to_string(sizeof...(T)));
    return read_fixed<sizeof...(T)>(r, *expecting, [&](Reader& r, std::size_t i) {
      return [&]<std::size_t... I>(std::index_sequence<I...>) {
        bool ok = false;
        // Only the element at i is read; the fold's own value is not needed.
        static_cast<void>(
            ((I == i ? (ok = Codec<std::tuple_element_t<I, std::tuple<T...>>>::read(r, std::get<I>(out)), true)
                     : false) ||
             ...));
        return ok;
      }(std::index_sequence_for<T...>{});
    });
  }
  static void write(Writer& w, const std::tuple<T...>& v) {
    w.begin_array();
    std::apply([&](const auto&... e) { (Codec<std::decay_t<decltype(e)>>::write(w, e), ...); }, v);
    w.end_array();
  }
};

template <std::size_t N>
struct ArrayExpecting {
  static std::string text() { return "an array of length " + std::to_string(N); }
};

template <typename T, std::size_t N>
struct Codec<std::array<T, N>> {
  static bool read(Reader& r, std::array<T, N>& out) {
    static const Kept<std::string> expecting(ArrayExpecting<N>::text());
    return read_fixed<N>(r, *expecting, [&](Reader& r, std::size_t i) { return Codec<T>::read(r, out[i]); });
  }
  static void write(Writer& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

// ---- member codecs for field<&T::m, Codec>

// Bytes carried as standard Base64 text, decoded strictly; a fault fails the read
// with its own text ("invalid symbol at 3").
struct Base64 {
  static bool read(Reader& r, std::vector<std::uint8_t>& out) {
    std::string_view s;
    if (!r.read_str(s)) return false;
    auto bytes = encoding::base64_decode(s);
    if (!bytes.ok()) return r.fail(bytes.error().message());
    out = std::move(*bytes);
    return true;
  }
  static void write(Writer& w, const std::vector<std::uint8_t>& v) { w.string(encoding::base64_encode(v)); }
};

// V's own codec, then fix(v) on the value read (names cleaned on reading, never on
// writing): field<&Paired::name, json::AfterRead<std::string, clean>>("name").
template <typename V, auto Fix>
struct AfterRead {
  static bool read(Reader& r, V& out) {
    if (!Codec<V>::read(r, out)) return false;
    Fix(out);
    return true;
  }
  static void write(Writer& w, const V& v) { Codec<V>::write(w, v); }
};

// A number member that reads null as its default. Writers turn a value that is
// not finite into null, and one such number must not cost the whole record. A
// number beyond the member's range (1e39 for a float) would narrow to an infinity
// and be written back as null, so it keeps the default too. Records read into
// freshly made values, so leaving the member alone keeps its default (0.0 for a
// plain double). This is the one rule for every float that our own writers may
// have nulled, where a stricter reader would refuse null: a watched pointer's
// coordinates, a link test's figures, a monitor's scale (its own codec, for the
// clamp).
template <typename F>
struct NullKeepsDefault {
  static bool read(Reader& r, F& out) {
    bool was_null;
    if (!r.null_or(was_null)) return false;
    if (was_null) return true;
    F v{};
    if (!Codec<F>::read(r, v)) return false;
    if (std::isfinite(v)) out = v;
    return true;
  }
  static void write(Writer& w, F v) { Codec<F>::write(w, v); }
};

}  // namespace sk::json
