#pragma once
// Keys and mouse buttons in JSON: written as their name, read from "name" or
// {"name":null}; a name outside the table reads as Unknown.

#include <string_view>

#include "core/config/keys/keys.h"
#include "core/json/codec.h"

namespace sk::json {

template <>
struct Codec<Key> {
  static bool read(Reader& r, Key& out);
  static void write(Writer& w, Key v) { w.string(key_name(v)); }
};

template <>
struct Codec<MouseButton> {
  static bool read(Reader& r, MouseButton& out);
  static void write(Writer& w, MouseButton v) { w.string(mouse_button_name(v)); }
};

}  // namespace sk::json

namespace sk::ipc {

// One member of a compact object whose value is a key: "key":"KeyA".
void write_key_code(json::Writer& w, std::string_view member, Key key);

}  // namespace sk::ipc
