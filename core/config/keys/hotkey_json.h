#pragma once
// Hotkeys in JSON. Writers always give one form; readers take the object and
// array forms, and the list reader drops an entry it cannot read instead of
// failing the settings around it.

#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/config/keys/hotkey.h"
#include "core/config/keys/keys_json.h"
#include "core/json/record.h"
#include "core/json/value.h"

namespace sk {

const json::Record<Chord>& json_record(const Chord*);
const json::Record<Hotkey>& json_record(const Hotkey*);
const json::Enum<Direction>& json_enum(const Direction*);

}  // namespace sk

namespace sk::json {

template <>
struct Codec<HotkeyAction> {
  static bool read(Reader& r, HotkeyAction& out);
  static void write(Writer& w, const HotkeyAction& v);
};

}  // namespace sk::json

namespace sk::config {

// The value of `hotkeys`: an array whose elements must be well-formed JSON; an
// element that is not a readable hotkey is dropped.
struct HotkeyListCodec {
  static bool read(json::Reader& r, std::vector<Hotkey>& out);
  static void write(json::Writer& w, const std::vector<Hotkey>& v) { json::write(w, v); }
};

bool read_hotkeys(json::Reader& r, std::vector<Hotkey>& out);

// From an already parsed value; errors carry no position.
Result<Hotkey> hotkey_from_value(const json::Value& value);
Result<Chord> chord_from_value(const json::Value& value);
Result<HotkeyAction> hotkey_action_from_value(const json::Value& value);
// Each element of a parsed list, dropping those that cannot be read.
std::vector<Hotkey> hotkeys_from_value(const json::Value& list);

// The engine's recorded chord: null gives none.
bool read_chord(json::Reader& r, std::optional<Chord>& out);
void write_chord(json::Writer& w, const Chord& chord);
void write_direction(json::Writer& w, Direction d);

}  // namespace sk::config
