/*
 * Translates hotkeys, chords, directions and actions between their C++ types and JSON. Chord and
 * Hotkey are described by field tables and Direction by a name table, while HotkeyAction has a
 * hand-written codec because its JSON shape depends on its kind. The list readers work element by
 * element, so one unreadable hotkey does not cost the user the others. The functions at the end
 * give callers these codecs without the templates.
 */
#include "core/config/keys/hotkey_json.h"

#include "core/config/reinterpret.h"

namespace sk {

// The pointer parameter is unnamed and unused; its type alone selects the overload. The names must
// stay in the order of the Direction enumerators, as for the action kinds below.
const json::Enum<Direction>& json_enum(const Direction*) {
  static const json::Enum<Direction> e({"left", "right", "up", "down"});
  return e;
}

const json::Record<Chord>& json_record(const Chord*) {
  static const json::Record<Chord> r("struct Chord", json::CountsExtraElements{}, {
                                                         json::field<&Chord::shift>("shift").or_default().when_set(),
                                                         json::field<&Chord::control>("control").or_default().when_set(),
                                                         json::field<&Chord::alt>("alt").or_default().when_set(),
                                                         json::field<&Chord::meta>("meta").or_default().when_set(),
                                                         json::field<&Chord::key>("key"),
                                                     });
  return r;
}

const json::Record<Hotkey>& json_record(const Hotkey*) {
  static const json::Record<Hotkey> r("struct Hotkey", json::CountsExtraElements{}, {
                                                           json::field<&Hotkey::chord>("chord"),
                                                           json::field<&Hotkey::action>("action"),
                                                       });
  return r;
}

}  // namespace sk

namespace sk::json {
namespace {

using ActionKind = HotkeyAction::Kind;

// A name's position is its Kind value, and reading and writing both use this table. A kind added
// to the enum must be added at the same place here, or later names would stand for the wrong
// actions.
const Enum<ActionKind>& kinds() {
  static const Enum<ActionKind> e(
      {"home", "go_to", "direction", "next", "lock", "pause", "driver", "next_driver", "send_ctrl_alt_del"});
  return e;
}

// Settles for both directions whether a kind needs the object form. A kind added here also needs
// its own case in both switches: the reader's default expects null, and the writer's default
// writes the computer.
bool has_payload(ActionKind k) { return k == ActionKind::go_to || k == ActionKind::direction || k == ActionKind::driver; }

}  // namespace

// Takes a bare name or an object with the name as its key. "next" gives a simple action,
// {"direction":"up"} gives towards(Direction::up), and {"driver":null} gives a driver action
// without a computer.
bool Codec<HotkeyAction>::read(Reader& r, HotkeyAction& out) {
  std::string_view name;
  bool braced;
  if (!r.read_variant_name(name, braced)) return false;
  auto kind = kinds().lookup(name);
  if (!kind) return r.unknown_variant(name, kinds().names());
  if (!braced) {
    // A bare "driver" is refused as well: stopping being a screen has to be spelled out as
    // {"driver":null}.
    if (has_payload(*kind)) return r.invalid_type_found("unit variant", "newtype variant");
    out = HotkeyAction::simple(*kind);
    return true;
  }
  if (!r.colon()) return false;
  switch (*kind) {
    case ActionKind::go_to: {
      std::string id;
      if (!r.read_string(id)) return false;
      out = HotkeyAction::go_to(std::move(id));
      break;
    }
    case ActionKind::direction: {
      Direction d{};
      if (!json::read(r, d)) return false;
      out = HotkeyAction::towards(d);
      break;
    }
    case ActionKind::driver: {
      std::optional<std::string> id;
      if (!json::read(r, id)) return false;
      out = HotkeyAction::driver(std::move(id));
      break;
    }
    default:
      // A kind without payload may also come in braces, as {"home":null}; write() turns it back
      // into the bare "home".
      if (!r.read_null("unit")) return false;
      out = HotkeyAction::simple(*kind);
  }
  return r.end_variant();
}

void Codec<HotkeyAction>::write(Writer& w, const HotkeyAction& v) {
  const std::string_view name = kinds().name(v.kind);
  if (!has_payload(v.kind)) {
    w.string(name);
    return;
  }
  w.begin_object();
  w.key(name);
  switch (v.kind) {
    // A missing id is written as an empty string, not null, because the reader accepts only a
    // string for go_to.
    case ActionKind::go_to: w.string(v.computer.value_or(std::string())); break;
    case ActionKind::direction: json::write(w, v.direction); break;
    // Only driver gets here, since kinds without payload returned above.
    default: json::write(w, v.computer);
  }
  w.end_object();
}

}  // namespace sk::json

namespace sk::config {

bool HotkeyListCodec::read(json::Reader& r, std::vector<Hotkey>& out) {
  return json::read_array(r, "a sequence", [&](json::Reader& r) {
    // Well-formed JSON is required; a hotkey this version cannot read is dropped.
    Hotkey h;
    // Two separate results: a false return stops the whole list, while understood decides only
    // whether this element is kept. With an unreadable second element of three, out receives the
    // first and third, in that order.
    bool understood = false;
    if (!read_then_interpret(r, h, understood)) return false;
    if (understood) out.push_back(std::move(h));
    return true;
  });
}

bool read_hotkeys(json::Reader& r, std::vector<Hotkey>& out) { return HotkeyListCodec::read(r, out); }

Result<Hotkey> hotkey_from_value(const json::Value& value) { return json::from_tree<Hotkey>(value); }
Result<Chord> chord_from_value(const json::Value& value) { return json::from_tree<Chord>(value); }
Result<HotkeyAction> hotkey_action_from_value(const json::Value& value) {
  return json::from_tree<HotkeyAction>(value);
}

// A value that is not an array gives an empty list rather than an error, so callers cannot tell it
// from a list with nothing readable in it.
std::vector<Hotkey> hotkeys_from_value(const json::Value& list) {
  std::vector<Hotkey> out;
  if (const auto* items = list.if_array()) {
    for (const auto& item : *items)
      if (auto h = hotkey_from_value(item)) out.push_back(std::move(h).value());
  }
  return out;
}

bool read_chord(json::Reader& r, std::optional<Chord>& out) { return json::read(r, out); }
void write_chord(json::Writer& w, const Chord& chord) { json::write(w, chord); }
void write_direction(json::Writer& w, Direction d) { json::write(w, d); }

}  // namespace sk::config
