/*
 * Reading picks a branch from the next byte and recurses through the codec's own `read` for
 * elements and members; writing mirrors it by switching on the stored kind. A branch builds its
 * result in a local and assigns `out` only after success, so a failed read leaves that level's
 * `out` as it was.
 */
#include "core/json/value.h"

namespace sk::json {

template <bool K>
bool Codec<BasicValue<K>>::read(Reader& r, V& out) {
  switch (r.peek()) {
    case 'n': return r.read_null() && (out = V(), true);
    case 't':
    case 'f': {
      bool b;
      if (!r.read_bool(b)) return false;
      out = V(b);
      return true;
    }
    case '"': {
      std::string s;
      if (!r.read_string(s)) return false;
      out = V(std::move(s));
      return true;
    }
    case '[': {
      typename V::Array a;
      // The reference from `emplace_back` stays good during the nested read, which grows its own
      // local array and never this one.
      if (!read_array(r, "any value", [&](Reader& r) { return read(r, a.emplace_back()); })) return false;
      out = V(std::move(a));
      return true;
    }
    case '{': {
      typename V::Object o;
      bool ok = read_object(r, "any value", [&](Reader& r, std::string_view key) {
        if constexpr (K) {
          auto& m = o.emplace_back(std::string(key), V());
          return read(r, m.second);
        } else {
          V& slot = o[std::string(key)];
          // A repeated key finds its old slot here: in `{"b":1,"b":2}` the 1 is cleared before 2
          // is read.
          slot = V();
          return read(r, slot);
        }
      });
      if (!ok) return false;
      out = V(std::move(o));
      return true;
    }
    // Any other first byte lands here, so `read_number` also reports bytes that start no value.
    default: {
      Number n;
      if (!r.read_number(n, "any value")) return false;
      switch (n.kind) {
        case Number::Kind::Unsigned: out = V(n.u); break;
        case Number::Kind::Signed: out = V(n.i); break;
        default: out = V(n.f); break;
      }
      return true;
    }
  }
}

template <bool K>
void Codec<BasicValue<K>>::write(Writer& w, const V& v) {
  switch (v.kind()) {
    case Kind::Null: w.null(); break;
    case Kind::Bool: w.boolean(*v.if_bool()); break;
    case Kind::Unsigned: w.u64(*v.if_unsigned()); break;
    case Kind::Signed: w.i64(*v.if_signed()); break;
    case Kind::Float: w.f64(*v.if_float()); break;
    case Kind::String: w.string(*v.if_string()); break;
    case Kind::Array:
      w.begin_array();
      for (const auto& e : *v.if_array()) write(w, e);
      w.end_array();
      break;
    case Kind::Object:
      w.begin_object();
      for (const auto& [k, e] : *v.if_object()) {
        w.key(k);
        write(w, e);
      }
      w.end_object();
      break;
  }
}

template struct Codec<Value>;
template struct Codec<Content>;

}  // namespace sk::json
