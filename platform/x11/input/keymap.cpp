#include "platform/x11/input/keymap.h"

#include <array>
#include <utility>

namespace sk::x11 {

namespace {

struct Row {
  std::uint16_t evdev;
  Key key;
};

// Linux input event codes of every key the key table names (Fn has none).
constexpr Row kRows[] = {
    {1, Key::Escape},          {2, Key::Digit1},         {3, Key::Digit2},
    {4, Key::Digit3},          {5, Key::Digit4},         {6, Key::Digit5},
    {7, Key::Digit6},          {8, Key::Digit7},         {9, Key::Digit8},
    {10, Key::Digit9},         {11, Key::Digit0},        {12, Key::Minus},
    {13, Key::Equal},          {14, Key::Backspace},     {15, Key::Tab},
    {16, Key::KeyQ},           {17, Key::KeyW},          {18, Key::KeyE},
    {19, Key::KeyR},           {20, Key::KeyT},          {21, Key::KeyY},
    {22, Key::KeyU},           {23, Key::KeyI},          {24, Key::KeyO},
    {25, Key::KeyP},           {26, Key::BracketLeft},   {27, Key::BracketRight},
    {28, Key::Enter},          {29, Key::ControlLeft},   {30, Key::KeyA},
    {31, Key::KeyS},           {32, Key::KeyD},          {33, Key::KeyF},
    {34, Key::KeyG},           {35, Key::KeyH},          {36, Key::KeyJ},
    {37, Key::KeyK},           {38, Key::KeyL},          {39, Key::Semicolon},
    {40, Key::Quote},          {41, Key::Backquote},     {42, Key::ShiftLeft},
    {43, Key::Backslash},      {44, Key::KeyZ},          {45, Key::KeyX},
    {46, Key::KeyC},           {47, Key::KeyV},          {48, Key::KeyB},
    {49, Key::KeyN},           {50, Key::KeyM},          {51, Key::Comma},
    {52, Key::Period},         {53, Key::Slash},         {54, Key::ShiftRight},
    {55, Key::NumpadMultiply}, {56, Key::AltLeft},       {57, Key::Space},
    {58, Key::CapsLock},       {59, Key::F1},            {60, Key::F2},
    {61, Key::F3},             {62, Key::F4},            {63, Key::F5},
    {64, Key::F6},             {65, Key::F7},            {66, Key::F8},
    {67, Key::F9},             {68, Key::F10},           {69, Key::NumLock},
    {70, Key::ScrollLock},     {71, Key::Numpad7},       {72, Key::Numpad8},
    {73, Key::Numpad9},        {74, Key::NumpadSubtract}, {75, Key::Numpad4},
    {76, Key::Numpad5},        {77, Key::Numpad6},       {78, Key::NumpadAdd},
    {79, Key::Numpad1},        {80, Key::Numpad2},       {81, Key::Numpad3},
    {82, Key::Numpad0},        {83, Key::NumpadDecimal}, {86, Key::IntlBackslash},
    {87, Key::F11},            {88, Key::F12},           {89, Key::IntlRo},
    {96, Key::NumpadEnter},    {97, Key::ControlRight},  {98, Key::NumpadDivide},
    {99, Key::PrintScreen},    {100, Key::AltRight},     {102, Key::Home},
    {103, Key::ArrowUp},       {104, Key::PageUp},       {105, Key::ArrowLeft},
    {106, Key::ArrowRight},    {107, Key::End},          {108, Key::ArrowDown},
    {109, Key::PageDown},      {110, Key::Insert},       {111, Key::Delete},
    {113, Key::AudioVolumeMute}, {114, Key::AudioVolumeDown}, {115, Key::AudioVolumeUp},
    {117, Key::NumpadEqual},   {119, Key::Pause},        {121, Key::NumpadComma},
    {122, Key::Lang1},         {123, Key::Lang2},        {124, Key::IntlYen},
    {125, Key::MetaLeft},      {126, Key::MetaRight},    {127, Key::ContextMenu},
    {163, Key::MediaTrackNext}, {164, Key::MediaPlayPause}, {165, Key::MediaTrackPrevious},
    {166, Key::MediaStop},     {183, Key::F13},          {184, Key::F14},
    {185, Key::F15},           {186, Key::F16},          {187, Key::F17},
    {188, Key::F18},           {189, Key::F19},          {190, Key::F20},
};

struct Tables {
  std::array<std::uint8_t, 256> by_code{};  // key code + 1; 0 = none
  std::array<std::uint16_t, kKeyCount> by_key{};  // evdev code; 0 = none
};

constexpr Tables build() {
  Tables t{};
  for (const Row& r : kRows) {
    t.by_code[r.evdev] = static_cast<std::uint8_t>(static_cast<int>(r.key) + 1);
    t.by_key[static_cast<int>(r.key)] = r.evdev;
  }
  return t;
}

constexpr Tables kTables = build();

}  // namespace

std::optional<Key> key_from_evdev(std::uint16_t code) {
  if (code >= kTables.by_code.size() || kTables.by_code[code] == 0) return std::nullopt;
  return static_cast<Key>(kTables.by_code[code] - 1);
}

std::optional<std::uint16_t> evdev_from_key(Key key) {
  const auto i = static_cast<std::size_t>(key);
  if (i >= kTables.by_key.size() || kTables.by_key[i] == 0) return std::nullopt;
  return kTables.by_key[i];
}

}  // namespace sk::x11
