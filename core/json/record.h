#pragma once
// Record, enum and variant descriptors: a new record is a table, never a parser.
//
// A record, declared once (header) and described once (.cpp):
//
//   struct Paired {
//     std::string name;
//     std::optional<std::string> relay;   // std::optional: absent or null reads as none
//     bool via_account = false;
//     std::uint64_t since = 0;
//   };
//   const json::Record<Paired>& json_record(const Paired*);   // found by ADL
//
//   const json::Record<Paired>& json_record(const Paired*) {
//     static const json::Record<Paired> r("struct Paired", {
//         json::field<&Paired::name, json::AfterRead<std::string, clean>>("name"),  // required
//         json::field<&Paired::relay>("relay"),              // optional, written as null when none
//         json::field<&Paired::via_account>("via_account").or_default(),
//         json::field<&Paired::since>("since").or_default().when_set(),  // left out when 0
//     });
//     return r;
//   }
//
//   Result<Paired> p = json::parse<Paired>(text);   // object or array form
//   std::string text = json::to_string(p);          // {"name":..,"relay":null,"via_account":false}
//
// A member's codec may be given: json::AfterRead<V, fix> (fix the value read),
// json::Base64 (bytes as Base64 text), or any struct with static read/write.
// Members read into a value-initialised record, so a member's default is its
// initialiser; a record whose defaults must be built (a fresh id) passes a maker
// as the third argument, called only when a defaulted member is absent. The
// written-when rule is when_set() (present, true, non-zero, non-empty) or
// when(predicate on the record).
//
// A plain-name enum (strict, catch-all or lenient), values 0..n-1 in name order:
//
//   const json::Enum<Os>& json_enum(const Os*) {
//     static const json::Enum<Os> e({"MacOs", "Windows", "Linux", "Unknown"});
//     return e;
//   }
//   json::Enum<Key>({...}, json::Enum<Key>::catch_all(Key::Unknown))
//   json::Enum<Appearance>({"system", "light", "dark"}, json::Enum<Appearance>::lenient())
//
// An externally tagged enum over std::variant, alternatives in declaration order:
//
//   struct Leave {};  struct Ping { std::uint64_t value; };
//   struct Enter { double x; double y; };     // its record says "struct variant Message::Enter"
//   using Message = std::variant<Enter, Leave, Ping>;
//
//   const json::Variants<Message>& json_variants(const Message*) {
//     static const json::Variants<Message> v("Message",
//         json::fields<Enter>("Enter"),          // {"Enter":{"x":1.0,"y":2.0}} or {"Enter":[1.0,2.0]}
//         json::unit<Leave>("Leave"),            // "Leave" or {"Leave":null}
//         json::newtype<&Ping::value>("Ping"));  // {"Ping":42}
//     return v;
//   }
//
// json_variants must be declared where ADL finds it for the variant type: in
// namespace sk for a std::variant of sk types, or use json::Codec specialisation.
// tuple<&T::a, &T::b>("Name") gives a tuple variant ({"Name":[a,b]}).
//
// Tables are made once, as function-local statics, and never destroyed (their parts are
// Kept): threads that run past main may still read and write with them.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/kept.h"
#include "core/json/codec.h"

namespace sk::json {

// Equality of short names without a call into memcmp.
inline bool same_name(std::string_view a, std::string_view b) {
  std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  while (n >= 8) {
    std::uint64_t x, y;
    std::memcpy(&x, p, 8);
    std::memcpy(&y, q, 8);
    if (x != y) return false;
    p += 8;
    q += 8;
    n -= 8;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

// Name lookup over a fixed set: an open-addressed hash with a guess for the next
// name (members usually arrive in declaration order).
class NameIndex {
 public:
  NameIndex() = default;
  explicit NameIndex(std::vector<std::string_view> names);
  // The position of name, or -1. hint is where to look first; a right guess costs
  // no call.
  int find(std::string_view name, std::size_t hint = 0) const {
    // Members left out when empty make the next name a few places on.
    const std::size_t stop = std::min(hint + 3, names_.size());
    for (std::size_t i = hint; i < stop; ++i) {
      if (same_name(names_[i], name)) return static_cast<int>(i);
    }
    return find_hashed(name);
  }
  const std::vector<std::string_view>& names() const { return names_; }

 private:
  static std::uint32_t hash(std::string_view s);
  int find_hashed(std::string_view name) const;
  std::vector<std::string_view> names_;
  std::vector<std::uint16_t> slots_;  // position + 1, 0 for empty
  std::uint32_t mask_ = 0;
};

// "struct X with 3 elements", "struct X with 1 element".
std::string with_elements(std::string_view expecting, std::size_t count);

// ---- records

enum class Presence : std::uint8_t {
  Required,  // absent: missing field (object form), invalid length (array form)
  Default,   // absent: the default value, in both forms
  Optional,  // absent: none in the object form; the array form still needs it
};

template <typename T>
struct Field {
  std::string_view key;
  Presence presence = Presence::Required;
  bool (*read)(Reader&, T&) = nullptr;
  void (*write)(Writer&, const T&) = nullptr;
  bool (*is_set)(const T&) = nullptr;
  bool (*write_if)(const T&) = nullptr;  // null: always written
  void (*assign)(T& to, const T& from) = nullptr;

  constexpr Field or_default() const {
    Field f = *this;
    f.presence = Presence::Default;
    return f;
  }
  constexpr Field required() const {
    Field f = *this;
    f.presence = Presence::Required;
    return f;
  }
  constexpr Field when_set() const {
    Field f = *this;
    f.write_if = f.is_set;
    return f;
  }
  constexpr Field when(bool (*rule)(const T&)) const {
    Field f = *this;
    f.write_if = rule;
    return f;
  }
};

template <typename M>
struct MemberPointer;
template <typename C, typename V>
struct MemberPointer<V C::*> {
  using Class = C;
  using Value = V;
};

template <auto M>
using member_class_t = typename MemberPointer<decltype(M)>::Class;
template <auto M>
using member_value_t = typename MemberPointer<decltype(M)>::Value;

// A member read and written by its type's Codec, or by the codec given (any type
// with static read(Reader&, V&) and write(Writer&, const V&)).
template <auto M, typename C = Codec<member_value_t<M>>>
constexpr Field<member_class_t<M>> field(std::string_view key) {
  using T = member_class_t<M>;
  using V = member_value_t<M>;
  Field<T> f;
  f.key = key;
  f.presence = is_optional_v<V> ? Presence::Optional : Presence::Required;
  f.read = [](Reader& r, T& t) { return C::read(r, t.*M); };
  f.write = [](Writer& w, const T& t) { C::write(w, t.*M); };
  f.is_set = [](const T& t) { return json::is_set(t.*M); };
  f.assign = [](T& to, const T& from) { to.*M = from.*M; };
  return f;
}

std::string elements_in_sequence(std::size_t count);  // "1 element in sequence"

// Marks a record whose array form, longer than its fields, is too long by its whole
// count ("invalid length 3, expected 2 elements in sequence") in text as from a tree,
// where other records' text has trailing characters.
struct CountsExtraElements {};

template <typename T>
class Record {
 public:
  Record(std::string_view expecting, CountsExtraElements, std::initializer_list<Field<T>> fields)
      : Record(expecting, fields) {
    p_->in_sequence_ = elements_in_sequence(p_->fields_.size());
  }
  Record(std::string_view expecting, std::initializer_list<Field<T>> fields, T (*make_default)() = nullptr) {
    p_->expecting_ = expecting;
    p_->with_count_ = with_elements(expecting, fields.size());
    p_->fields_ = fields;
    p_->make_default_ = make_default;
    if (p_->fields_.size() > kMaxFields) throw std::logic_error("a record with too many fields");
    std::vector<std::string_view> names;
    for (const auto& f : p_->fields_) {
      names.push_back(f.key);
      std::string q;
      append_quoted(q, f.key);
      p_->quoted_.push_back(q + ':');
    }
    p_->index_ = NameIndex(std::move(names));
    p_->words_ = (p_->fields_.size() + 63) / 64;
    for (std::size_t i = 0; i < p_->fields_.size(); ++i) {
      const std::uint64_t bit = std::uint64_t(1) << (i % 64);
      if (p_->fields_[i].presence == Presence::Required) p_->required_[i / 64] |= bit;
      if (p_->fields_[i].presence == Presence::Default) p_->defaulted_[i / 64] |= bit;
    }
    // Names a text can only hold as they stand are matched as bytes; one that needs
    // an escape leaves the record to the general way.
    for (std::size_t i = 0; i < p_->fields_.size(); ++i) {
      const std::string_view key = p_->fields_[i].key;
      if (!std::all_of(key.begin(), key.end(), [](char c) { return scan::kPlain[static_cast<unsigned char>(c)]; })) {
        p_->literal_keys_.clear();
        break;
      }
      p_->literal_keys_.push_back(Reader::quote_name(std::string_view(p_->quoted_[i]).substr(0, key.size() + 2)));
    }
  }

  const std::string& expecting() const { return p_->expecting_; }
  const std::vector<Field<T>>& fields() const { return p_->fields_; }
  int find(std::string_view key) const { return p_->index_.find(key); }

  // The object form or the array form, by the first byte.
  bool read(Reader& r, T& out) const {
    int c = r.peek();
    if (c == '{') {
      if (!r.begin_object(p_->expecting_)) return false;
      return read_members(r, out);
    }
    if (c == '[') {
      if (!r.begin_array(p_->expecting_)) return false;
      return read_elements(r, out);
    }
    return r.invalid_type(p_->expecting_);
  }

  // After the opening brace: the members up to and with the closing brace.
  bool read_members(Reader& r, T& out) const {
    std::uint64_t seen[kMaxFields / 64] = {};
    bool first = true, more;
    std::string_view key;
    std::size_t hint = 0;
    for (;;) {
      // Members mostly come in table order, some left out: the next few names are
      // tried as bytes first.
      int i = -1;
      if (hint < p_->literal_keys_.size()) {
        i = r.next_key_among(first, p_->literal_keys_.data() + hint, std::min<std::size_t>(kTried, p_->literal_keys_.size() - hint));
        if (i >= 0) i += static_cast<int>(hint);
      }
      if (i < 0) {
        if (!r.next_key(first, more, key)) return false;
        if (!more) break;
        i = p_->index_.find(key, hint);
      }
      if (i < 0) {
        if (!r.colon() || !r.skip_value()) return false;
        continue;
      }
      std::uint64_t bit = std::uint64_t(1) << (i % 64);
      if (seen[i / 64] & bit) return r.duplicate_field(p_->fields_[i].key);
      seen[i / 64] |= bit;
      hint = static_cast<std::size_t>(i) + 1;
      if (!r.colon() || !p_->fields_[i].read(r, out)) return false;
    }
    // The first required member missing in table order is the one reported.
    bool defaulted = false;
    for (std::size_t w = 0; w < p_->words_; ++w) {
      if (std::uint64_t missing = p_->required_[w] & ~seen[w]) return r.missing_field(p_->fields_[w * 64 + std::countr_zero(missing)].key);
      defaulted |= (p_->defaulted_[w] & ~seen[w]) != 0;
    }
    if (defaulted && p_->make_default_) fill_defaults(out, seen, 0);
    return true;
  }

  // After the opening bracket: the fields in order, up to and with the closing bracket.
  bool read_elements(Reader& r, T& out) const {
    bool first = true, more = true;
    std::size_t i = 0;
    for (; i < p_->fields_.size(); ++i) {
      if (!r.next_element(first, more)) return false;
      if (!more) break;
      if (!p_->fields_[i].read(r, out)) return false;
    }
    if (more) return p_->in_sequence_.empty() ? r.end_array(i) : r.end_array_counted(i, p_->in_sequence_);
    for (std::size_t k = i; k < p_->fields_.size(); ++k) {
      if (p_->fields_[k].presence != Presence::Default) return r.invalid_length(k, p_->with_count_);
    }
    if (i < p_->fields_.size() && p_->make_default_) fill_defaults(out, nullptr, i);
    return true;
  }

  void write(Writer& w, const T& v) const {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  }
  // The members alone, into an object the caller has open.
  void write_members(Writer& w, const T& v) const {
    for (std::size_t i = 0; i < p_->fields_.size(); ++i) {
      const Field<T>& f = p_->fields_[i];
      if (f.write_if && !f.write_if(v)) continue;
      w.key(f.key, p_->quoted_[i]);
      f.write(w, v);
    }
  }

 private:
  static constexpr std::size_t kMaxFields = 256;
  // Names tried as bytes from the one after the last member read: members left out
  // when empty put the next one a few places on.
  static constexpr std::size_t kTried = 6;

  // Without a maker the value-initialised member is the default; with one, every
  // defaulted member absent from `from` on (not in seen, when given) takes the
  // maker's. Kept apart so that the common path builds no second record.
  [[gnu::noinline]] void fill_defaults(T& out, const std::uint64_t* seen, std::size_t from) const {
    const T defaults = p_->make_default_();
    for (std::size_t i = from; i < p_->fields_.size(); ++i) {
      if (seen && (seen[i / 64] & (std::uint64_t(1) << (i % 64)))) continue;
      if (p_->fields_[i].presence == Presence::Default) p_->fields_[i].assign(out, defaults);
    }
  }

  struct Parts {
    std::string expecting_;
    std::string with_count_;
    std::string in_sequence_;  // set for CountsExtraElements
    std::vector<Field<T>> fields_;
    std::vector<std::string> quoted_;  // "key": for each field
    std::vector<Reader::Quoted> literal_keys_;  // "key" for each field, or none at all
    T (*make_default_)() = nullptr;
    NameIndex index_;
    // Members by presence, one bit each in table order.
    std::size_t words_ = 0;
    std::uint64_t required_[kMaxFields / 64] = {};
    std::uint64_t defaulted_[kMaxFields / 64] = {};
  };
  Kept<Parts> p_;
};

template <typename T>
concept HasRecord = requires(const T* p) {
  { json_record(p) };
};

// ---- plain-name enums

// Reads a whole value of any kind (within the depth allowance) and gives the name
// when it is "name" or {"name":null}, else nothing.
bool read_lenient_name(Reader& r, std::string& name, bool& found);

template <typename E>
class Enum {
 public:
  enum class Mode : std::uint8_t { Strict, CatchAll, Lenient };
  struct Rule {
    Mode mode = Mode::Strict;
    E fallback{};
  };
  // Unknown names read as `value`.
  static Rule catch_all(E value) { return {Mode::CatchAll, value}; }
  // Anything unreadable, of any kind, reads as `value` without error.
  static Rule lenient(E value = E{}) { return {Mode::Lenient, value}; }

  Enum(std::initializer_list<std::string_view> names, Rule rule = {}) {
    p_->index_ = NameIndex(names);
    p_->rule_ = rule;
    // A few plain names are matched as bytes where they stand; anything else goes
    // the general way.
    if (names.size() > kMatched) return;
    for (std::string_view name : names) {
      if (!std::all_of(name.begin(), name.end(), [](char c) { return scan::kPlain[static_cast<unsigned char>(c)]; })) {
        p_->quoted_.clear();
        return;
      }
      std::string q(1, '"');
      q.append(name);
      q.push_back('"');
      p_->quoted_.push_back(Reader::quote_name(q));
    }
  }

  std::optional<E> lookup(std::string_view name) const {
    int i = p_->index_.find(name);
    if (i < 0) return std::nullopt;
    return static_cast<E>(i);
  }
  std::string_view name(E v) const {
    auto i = static_cast<std::size_t>(v);
    return i < p_->index_.names().size() ? p_->index_.names()[i] : std::string_view();
  }
  const std::vector<std::string_view>& names() const { return p_->index_.names(); }

  bool read(Reader& r, E& out) const {
    if (p_->rule_.mode == Mode::Lenient) {
      std::string text;
      bool found;
      if (!read_lenient_name(r, text, found)) return false;
      auto v = found ? lookup(text) : std::nullopt;
      out = v ? *v : p_->rule_.fallback;
      return true;
    }
    if (!p_->quoted_.empty()) {
      if (const int k = r.string_among(p_->quoted_.data(), p_->quoted_.size()); k >= 0) {
        out = static_cast<E>(k);
        return true;
      }
    }
    std::string_view text;
    bool braced;
    if (!r.read_variant_name(text, braced)) return false;
    auto v = lookup(text);
    if (!v) {
      if (p_->rule_.mode != Mode::CatchAll) return r.unknown_variant(text, p_->index_.names());
      v = p_->rule_.fallback;
    }
    out = *v;
    if (!braced) return true;
    return r.colon() && r.read_null("unit") && r.end_variant();
  }
  void write(Writer& w, E v) const { w.string(name(v)); }

 private:
  static constexpr std::size_t kMatched = 16;
  struct Parts {
    NameIndex index_;
    Rule rule_;
    std::vector<Reader::Quoted> quoted_;  // "name" for each, or none at all
  };
  Kept<Parts> p_;
};

template <typename E>
concept HasEnum = requires(const E* p) {
  { json_enum(p) };
};

// ---- externally tagged enums over std::variant

enum class VariantKind : std::uint8_t { Unit, Newtype, Tuple, Struct };

template <typename V>
struct VariantEntry {
  std::string_view name;
  VariantKind kind;
  std::size_t index;         // the alternative's position in V
  std::string expecting;     // tuple variants: "tuple variant E::Name"
  std::string with_count;    // tuple variants: "... with N elements"
  bool (*read)(Reader&, V&, const VariantEntry&) = nullptr;  // the payload, after the colon
  void (*write)(Writer&, const V&) = nullptr;                // the payload
};

template <typename V, typename A>
constexpr std::size_t alternative_index() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    std::size_t found = std::variant_size_v<V>;
    // The first match stops the fold; its value is not needed.
    static_cast<void>(((std::is_same_v<std::variant_alternative_t<I, V>, A> ? (found = I, true) : false) || ...));
    return found;
  }(std::make_index_sequence<std::variant_size_v<V>>{});
}

// Variant builders: each knows its alternative type; Variants binds them to V.
template <typename A>
struct UnitSpec {
  std::string_view name;
  template <typename V>
  VariantEntry<V> bind(std::string_view) const {
    VariantEntry<V> e{name, VariantKind::Unit, alternative_index<V, A>(), {}, {}};
    e.read = [](Reader&, V& v, const VariantEntry<V>&) {
      v.template emplace<A>();
      return true;
    };
    e.write = [](Writer&, const V&) {};
    return e;
  }
};

template <auto M>
struct NewtypeSpec {
  std::string_view name;
  template <typename V>
  VariantEntry<V> bind(std::string_view) const {
    using A = member_class_t<M>;
    using P = member_value_t<M>;
    VariantEntry<V> e{name, VariantKind::Newtype, alternative_index<V, A>(), {}, {}};
    e.read = [](Reader& r, V& v, const VariantEntry<V>&) { return Codec<P>::read(r, v.template emplace<A>().*M); };
    e.write = [](Writer& w, const V& v) { Codec<P>::write(w, std::get<A>(v).*M); };
    return e;
  }
};

template <typename A>
struct FieldsSpec {
  std::string_view name;
  template <typename V>
  VariantEntry<V> bind(std::string_view) const {
    VariantEntry<V> e{name, VariantKind::Struct, alternative_index<V, A>(), {}, {}};
    e.read = [](Reader& r, V& v, const VariantEntry<V>&) { return Codec<A>::read(r, v.template emplace<A>()); };
    e.write = [](Writer& w, const V& v) { Codec<A>::write(w, std::get<A>(v)); };
    return e;
  }
};

template <auto... M>
struct TupleSpec {
  std::string_view name;
  template <typename V>
  VariantEntry<V> bind(std::string_view enum_name) const {
    using A = std::common_type_t<member_class_t<M>...>;
    std::string expecting = "tuple variant " + std::string(enum_name) + "::" + std::string(name);
    VariantEntry<V> e{name, VariantKind::Tuple, alternative_index<V, A>(), expecting,
                      with_elements(expecting, sizeof...(M))};
    e.read = [](Reader& r, V& v, const VariantEntry<V>& self) {
      A& a = v.template emplace<A>();
      if (!r.begin_array(self.expecting)) return false;
      bool first = true, more = true;
      std::size_t i = 0;
      bool ok = ((r.next_element(first, more) &&
                  (more ? Codec<member_value_t<M>>::read(r, a.*M) && (++i, true)
                        : r.invalid_length(i, self.with_count))) && ...);
      return ok && r.end_array(sizeof...(M));
    };
    e.write = [](Writer& w, const V& v) {
      const A& a = std::get<A>(v);
      w.begin_array();
      (Codec<member_value_t<M>>::write(w, a.*M), ...);
      w.end_array();
    };
    return e;
  }
};

template <typename A>
constexpr UnitSpec<A> unit(std::string_view name) {
  return {name};
}
template <auto M>
constexpr NewtypeSpec<M> newtype(std::string_view name) {
  return {name};
}
template <typename A>
constexpr FieldsSpec<A> fields(std::string_view name) {
  return {name};
}
template <auto... M>
constexpr TupleSpec<M...> tuple(std::string_view name) {
  return {name};
}

// The names of every alternative of V, which must be listed in V's own order:
// that is also the order the unknown-variant error lists them in.
template <typename V, typename Entries>
NameIndex variant_names(const Entries& entries) {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].index != i) throw std::logic_error("variants out of declaration order");
    names.push_back(entries[i].name);
  }
  if (entries.size() != std::variant_size_v<V>) throw std::logic_error("variants missing");
  return NameIndex(std::move(names));
}

// "unit variant" against "newtype variant" and the like.
std::string_view variant_kind_text(VariantKind kind);

// Marks an enum whose text, given a value that is neither a name nor an object, has
// the invalid type it is ("invalid type: null, expected string or map") where other
// enums' text is "expected value".
struct OtherValuesInvalid {};

template <typename V>
class Variants {
 public:
  template <typename... S>
  Variants(OtherValuesInvalid, std::string_view enum_name, S... specs) : Variants(enum_name, specs...) {
    p_->other_values_invalid_ = true;
  }
  template <typename... S>
  explicit Variants(std::string_view enum_name, S... specs) {
    p_->enum_name_ = enum_name;
    (p_->entries_.push_back(specs.template bind<V>(enum_name)), ...);
    p_->index_ = variant_names<V>(p_->entries_);
  }

  const std::string& enum_name() const { return p_->enum_name_; }
  const std::vector<std::string_view>& names() const { return p_->index_.names(); }
  std::string_view name(const V& v) const { return p_->entries_[v.index()].name; }
  int find(std::string_view name) const { return p_->index_.find(name); }

  bool read(Reader& r, V& out) const {
    std::string_view text;
    bool braced;
    if (!r.read_variant_name(text, braced, p_->other_values_invalid_)) return false;
    int i = p_->index_.find(text);
    if (i < 0) return r.unknown_variant(text, p_->index_.names());
    const VariantEntry<V>& e = p_->entries_[i];
    if (!braced) {
      if (e.kind != VariantKind::Unit) return r.invalid_type_found("unit variant", variant_kind_text(e.kind));
      return e.read(r, out, e);
    }
    if (!r.colon()) return false;
    if (e.kind == VariantKind::Unit) {
      if (!r.read_null("unit")) return false;
      e.read(r, out, e);
    } else if (!e.read(r, out, e)) {
      return false;
    }
    return r.end_variant();
  }

  void write(Writer& w, const V& v) const {
    const VariantEntry<V>& e = p_->entries_[v.index()];
    if (e.kind == VariantKind::Unit) {
      w.string(e.name);
      return;
    }
    w.begin_object();
    w.key(e.name);
    e.write(w, v);
    w.end_object();
  }

 private:
  struct Parts {
    std::string enum_name_;
    std::vector<VariantEntry<V>> entries_;
    NameIndex index_;
    bool other_values_invalid_ = false;
  };
  Kept<Parts> p_;
};

// ---- internally tagged enums over std::variant: the variant's name is the value of
// a tag member inside the same object ({"part":"download","ms":1,"max_bytes":2}),
// or the first element of the array form (["download",1,2]). Alternatives are
// unit<A> or fields<A> (a record). Members before the tag are kept aside and read
// once the tag is known.

template <typename V>
class Tagged {
 public:
  template <typename... S>
  Tagged(std::string_view enum_name, std::string_view tag, S... specs) {
    p_->expecting_ = "internally tagged enum " + std::string(enum_name);
    p_->tag_ = tag;
    (add(specs), ...);
    p_->index_ = variant_names<V>(p_->entries_);
  }

  bool read(Reader& r, V& out) const {
    int c = r.peek();
    if (c == '{') return read_object(r, out);
    if (c == '[') return read_array(r, out);
    return r.invalid_type(p_->expecting_);
  }

  void write(Writer& w, const V& v) const {
    const Entry& e = p_->entries_[v.index()];
    w.begin_object();
    w.key(p_->tag_);
    w.string(e.name);
    if (e.write_members) e.write_members(w, v);
    w.end_object();
  }

 private:
  struct Entry {
    std::string_view name;
    std::size_t index;
    // Reads the fields from text standing for the kept members or elements.
    bool (*read_fields)(Reader&, V&, bool array) = nullptr;  // null: a unit variant
    std::size_t field_count = 0;
    void (*write_members)(Writer&, const V&) = nullptr;
  };

  template <typename A>
  void add(UnitSpec<A> s) {
    p_->entries_.push_back({s.name, alternative_index<V, A>()});
  }
  template <typename A>
  void add(FieldsSpec<A> s) {
    Entry e{s.name, alternative_index<V, A>()};
    e.read_fields = [](Reader& r, V& v, bool array) {
      const auto& rec = json_record(static_cast<const A*>(nullptr));
      A& a = v.template emplace<A>();
      return array ? r.begin_array(rec.expecting()) && rec.read_elements(r, a)
                   : r.begin_object(rec.expecting()) && rec.read_members(r, a);
    };
    e.field_count = json_record(static_cast<const A*>(nullptr)).fields().size();
    e.write_members = [](Writer& w, const V& v) {
      json_record(static_cast<const A*>(nullptr)).write_members(w, std::get<A>(v));
    };
    p_->entries_.push_back(e);
  }

  // The tag's value: a known name.
  bool read_tag(Reader& r, int& which) const {
    std::string_view name;
    if (!r.read_str(name, "variant identifier")) return false;
    which = p_->index_.find(name);
    if (which < 0) return r.unknown_variant(name, p_->index_.names());
    return true;
  }

  // The kept values, read as one text with the outer reader's position on error.
  bool read_kept(Reader& r, V& out, const Entry& e, const std::string& text, bool array) const {
    Reader inner(text);
    inner.without_positions();
    if (e.read_fields(inner, out, array) && inner.finish()) return true;
    return r.fail(inner.error_message());
  }

  bool read_object(Reader& r, V& out) const {
    if (!r.begin_object(p_->expecting_)) return false;
    std::vector<std::pair<std::string, std::string_view>> kept;
    int which = -1;
    bool first = true, more;
    std::string_view key;
    for (;;) {
      if (!r.next_key(first, more, key)) return false;
      if (!more) break;
      if (key == p_->tag_) {
        if (which >= 0) return r.duplicate_field(p_->tag_);
        if (!r.colon() || !read_tag(r, which)) return false;
        continue;
      }
      std::string name(key);
      if (!r.colon()) return false;
      r.peek();
      std::size_t start = r.offset();
      if (!r.skip_value_within_depth()) return false;
      kept.emplace_back(std::move(name), r.text().substr(start, r.offset() - start));
    }
    if (which < 0) return r.missing_field(p_->tag_);
    const Entry& e = p_->entries_[which];
    if (!e.read_fields) return emplace_unit(out, which);
    std::string text = "{";
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i) text += ',';
      append_quoted(text, kept[i].first);
      text += ':';
      text += kept[i].second;
    }
    text += '}';
    return read_kept(r, out, e, text, false);
  }

  bool read_array(Reader& r, V& out) const {
    if (!r.begin_array(p_->expecting_)) return false;
    bool first = true, more;
    if (!r.next_element(first, more)) return false;
    if (!more) return r.missing_field(p_->tag_);
    int which;
    if (!read_tag(r, which)) return false;
    std::vector<std::string_view> kept;
    for (;;) {
      if (!r.next_element(first, more)) return false;
      if (!more) break;
      r.peek();
      std::size_t start = r.offset();
      if (!r.skip_value_within_depth()) return false;
      kept.push_back(r.text().substr(start, r.offset() - start));
    }
    const Entry& e = p_->entries_[which];
    // Elements beyond the fields are counted against what the variant took.
    std::size_t used = e.read_fields ? std::min(kept.size(), e.field_count) : 0;
    if (e.read_fields) {
      std::string text = "[";
      for (std::size_t i = 0; i < used; ++i) {
        if (i) text += ',';
        text += kept[i];
      }
      text += ']';
      if (!read_kept(r, out, e, text, true)) return false;
    } else {
      emplace_unit(out, which);
    }
    if (kept.size() > used) return r.invalid_length(kept.size(), elements_in_sequence(used));
    return true;
  }

  bool emplace_unit(V& out, int which) const {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      static_cast<void>(((I == static_cast<std::size_t>(which) ? (out.template emplace<I>(), true) : false) || ...));
    }(std::make_index_sequence<std::variant_size_v<V>>{});
    return true;
  }

  struct Parts {
    std::string expecting_;
    std::string_view tag_;
    std::vector<Entry> entries_;
    NameIndex index_;
  };
  Kept<Parts> p_;
};

template <typename V>
concept HasTagged = requires(const V* p) {
  { json_tagged(p) };
};

template <typename V>
concept HasVariants = requires(const V* p) {
  { json_variants(p) };
};

// Whichever descriptor the type has, found by ADL.
template <typename T>
concept Described = HasRecord<T> || HasEnum<T> || HasVariants<T> || HasTagged<T>;

template <typename T>
const auto& descriptor_of() {
  constexpr const T* p = nullptr;
  if constexpr (HasRecord<T>) {
    return json_record(p);
  } else if constexpr (HasEnum<T>) {
    return json_enum(p);
  } else if constexpr (HasVariants<T>) {
    return json_variants(p);
  } else {
    return json_tagged(p);
  }
}

template <typename T>
struct Codec<T, std::enable_if_t<Described<T>>> {
  static bool read(Reader& r, T& out) { return descriptor_of<T>().read(r, out); }
  static void write(Writer& w, const T& v) { descriptor_of<T>().write(w, v); }
};

}  // namespace sk::json
