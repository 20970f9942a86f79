#pragma once
// Key translation for the driven computer: Control and Meta swapped between a
// Mac and a PC, well-known shortcuts rewritten, and the modifiers sent down
// kept in step with the ones held here. Keys are indexes in the key list.

#include <cstdint>
#include <map>
#include <vector>

#include "core/engine/code_set.h"

namespace sk::engine {

// Key indexes the engine names.
namespace code {
inline constexpr std::uint8_t KeyA = 0, KeyC = 2, KeyE = 4, KeyQ = 16, KeyV = 21;
inline constexpr std::uint8_t Tab = 52, Backspace = 53, Escape = 54, CapsLock = 55;
inline constexpr std::uint8_t ShiftLeft = 56, ShiftRight = 57, ControlLeft = 58, ControlRight = 59;
inline constexpr std::uint8_t AltLeft = 60, AltRight = 61, MetaLeft = 62, MetaRight = 63;
inline constexpr std::uint8_t ContextMenu = 64, Fn = 65, F1 = 66, F4 = 69, F12 = 77;
inline constexpr std::uint8_t Insert = 86, Delete = 87, Home = 88, End = 89;
inline constexpr std::uint8_t ArrowUp = 92, ArrowDown = 93, ArrowLeft = 94, ArrowRight = 95;
inline constexpr std::uint8_t NumLock = 96, PrintScreen = 115, ScrollLock = 116, Unknown = 127;
}  // namespace code

// The kinds of modifier keys; the values are their order.
enum class ModifierKind : std::uint8_t { Shift = 0, Control = 1, Alt = 2, Meta = 3, CapsLock = 4, Fn = 5 };
inline constexpr std::uint8_t kNoKind = 255;

// The kind of a modifier key, or kNoKind for every other key.
std::uint8_t modifier_kind_of(std::uint8_t code);
// The left key of a kind, used when a kind must be added.
std::uint8_t left_key_of(ModifierKind kind);
inline bool is_shift_control_alt_meta(std::uint8_t code) { return code >= 56 && code <= 63; }

}  // namespace sk::engine

namespace sk::keys {

using engine::CodeSet;

// Operating systems as bytes: 0 macOS, 1 Windows, 2 Linux, 3 unknown.
inline constexpr std::uint8_t kMacOs = 0, kWindows = 1, kLinux = 2, kUnknownOs = 3, kRemapOff = 255;

struct KeyContext {
  bool swap = false;       // Control and Meta are swapped toward this computer
  bool terminal = false;   // it reported a terminal window in front
  std::uint8_t own_os = kRemapOff;  // kRemapOff: shortcuts are not rewritten
  std::uint8_t peer_os = kMacOs;
};

struct KeyPair {
  std::uint8_t code;
  bool down;
  bool operator==(const KeyPair&) const = default;
};

struct ActiveKey {
  CodeSet rule_kinds;  // the source kinds of the shortcut rule it fired; empty when none
  std::uint8_t sent_key = 0;
};

struct KeyRemapper {
  CodeSet held;  // keys held down here
  CodeSet sent;  // keys sent down to the driven computer and not released there
  std::map<std::uint8_t, ActiveKey> active;      // held non-modifier key -> what it sent
  std::map<std::uint8_t, std::uint8_t> sent_for;  // held modifier -> the key sent for it
  std::uint8_t lone = 255;  // a modifier pressed alone, with nothing since
};

struct Translation {
  std::vector<KeyPair> pairs;
  bool show_apps = false;
};

Translation translate_key(KeyRemapper& r, std::uint8_t key, bool down, const KeyContext& ctx);
std::vector<KeyPair> sync_held_modifiers(KeyRemapper& r, const KeyContext& ctx);
std::vector<KeyPair> release_all(KeyRemapper& r);
void seed_held_modifiers(KeyRemapper& r, const CodeSet& held_here);

}  // namespace sk::keys
