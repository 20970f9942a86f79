/*
 * Reads keys and mouse buttons from JSON through one shared template and writes a key as an object
 * member.
 */
#include "core/config/keys/keys_json.h"

namespace sk::json {
namespace {

// The table lookup is a template argument. An unlisted name does not fail the read, since Lookup
// returns Unknown for it; only malformed input or a value other than null in the braced form does.
template <typename E, E (*Lookup)(std::string_view)>
bool read_name(Reader& r, E& out) {
  std::string_view name;
  bool braced;
  if (!r.read_variant_name(name, braced)) return false;
  out = Lookup(name);
  if (!braced) return true;
  return r.colon() && r.read_null("unit") && r.end_variant();
}

}  // namespace

bool Codec<Key>::read(Reader& r, Key& out) { return read_name<Key, &protocol::key_variant_id>(r, out); }

bool Codec<MouseButton>::read(Reader& r, MouseButton& out) {
  return read_name<MouseButton, &protocol::mouse_button_variant_id>(r, out);
}

}  // namespace sk::json

namespace sk::ipc {

void write_key_code(json::Writer& w, std::string_view member, Key key) {
  w.key(member);
  w.string(key_name(key));
}

}  // namespace sk::ipc
