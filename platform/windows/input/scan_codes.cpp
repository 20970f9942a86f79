#include "platform/windows/input/scan_codes.h"

namespace sk::windows {

namespace {

constexpr bool E = true;   // extended
constexpr bool N = false;  // not extended

constexpr std::array<ScanRow, kScanRowCount> kRows = {{
    {0x1E, N, Key::KeyA}, {0x30, N, Key::KeyB}, {0x2E, N, Key::KeyC}, {0x20, N, Key::KeyD},
    {0x12, N, Key::KeyE}, {0x21, N, Key::KeyF}, {0x22, N, Key::KeyG}, {0x23, N, Key::KeyH},
    {0x17, N, Key::KeyI}, {0x24, N, Key::KeyJ}, {0x25, N, Key::KeyK}, {0x26, N, Key::KeyL},
    {0x32, N, Key::KeyM}, {0x31, N, Key::KeyN}, {0x18, N, Key::KeyO}, {0x19, N, Key::KeyP},
    {0x10, N, Key::KeyQ}, {0x13, N, Key::KeyR}, {0x1F, N, Key::KeyS}, {0x14, N, Key::KeyT},
    {0x16, N, Key::KeyU}, {0x2F, N, Key::KeyV}, {0x11, N, Key::KeyW}, {0x2D, N, Key::KeyX},
    {0x15, N, Key::KeyY}, {0x2C, N, Key::KeyZ},
    {0x0B, N, Key::Digit0}, {0x02, N, Key::Digit1}, {0x03, N, Key::Digit2}, {0x04, N, Key::Digit3},
    {0x05, N, Key::Digit4}, {0x06, N, Key::Digit5}, {0x07, N, Key::Digit6}, {0x08, N, Key::Digit7},
    {0x09, N, Key::Digit8}, {0x0A, N, Key::Digit9},
    {0x29, N, Key::Backquote}, {0x0C, N, Key::Minus}, {0x0D, N, Key::Equal},
    {0x1A, N, Key::BracketLeft}, {0x1B, N, Key::BracketRight}, {0x2B, N, Key::Backslash},
    {0x27, N, Key::Semicolon}, {0x28, N, Key::Quote}, {0x33, N, Key::Comma}, {0x34, N, Key::Period},
    {0x35, N, Key::Slash}, {0x56, N, Key::IntlBackslash}, {0x73, N, Key::IntlRo}, {0x7D, N, Key::IntlYen},
    {0x39, N, Key::Space}, {0x1C, N, Key::Enter}, {0x0F, N, Key::Tab}, {0x0E, N, Key::Backspace},
    {0x01, N, Key::Escape}, {0x3A, N, Key::CapsLock},
    {0x2A, N, Key::ShiftLeft}, {0x36, N, Key::ShiftRight}, {0x1D, N, Key::ControlLeft},
    {0x1D, E, Key::ControlRight}, {0x38, N, Key::AltLeft}, {0x38, E, Key::AltRight},
    {0x5B, E, Key::MetaLeft}, {0x5C, E, Key::MetaRight}, {0x5D, E, Key::ContextMenu},
    {0x3B, N, Key::F1}, {0x3C, N, Key::F2}, {0x3D, N, Key::F3}, {0x3E, N, Key::F4}, {0x3F, N, Key::F5},
    {0x40, N, Key::F6}, {0x41, N, Key::F7}, {0x42, N, Key::F8}, {0x43, N, Key::F9}, {0x44, N, Key::F10},
    {0x57, N, Key::F11}, {0x58, N, Key::F12}, {0x64, N, Key::F13}, {0x65, N, Key::F14},
    {0x66, N, Key::F15}, {0x67, N, Key::F16}, {0x68, N, Key::F17}, {0x69, N, Key::F18},
    {0x6A, N, Key::F19}, {0x6B, N, Key::F20},
    {0x52, E, Key::Insert}, {0x53, E, Key::Delete}, {0x47, E, Key::Home}, {0x4F, E, Key::End},
    {0x49, E, Key::PageUp}, {0x51, E, Key::PageDown}, {0x48, E, Key::ArrowUp}, {0x50, E, Key::ArrowDown},
    {0x4B, E, Key::ArrowLeft}, {0x4D, E, Key::ArrowRight},
    {0x45, E, Key::NumLock}, {0x52, N, Key::Numpad0}, {0x4F, N, Key::Numpad1}, {0x50, N, Key::Numpad2},
    {0x51, N, Key::Numpad3}, {0x4B, N, Key::Numpad4}, {0x4C, N, Key::Numpad5}, {0x4D, N, Key::Numpad6},
    {0x47, N, Key::Numpad7}, {0x48, N, Key::Numpad8}, {0x49, N, Key::Numpad9},
    {0x53, N, Key::NumpadDecimal}, {0x4E, N, Key::NumpadAdd}, {0x4A, N, Key::NumpadSubtract},
    {0x37, N, Key::NumpadMultiply}, {0x35, E, Key::NumpadDivide}, {0x1C, E, Key::NumpadEnter},
    {0x59, N, Key::NumpadEqual}, {0x7E, N, Key::NumpadComma},
    {0x37, E, Key::PrintScreen}, {0x46, N, Key::ScrollLock}, {0x45, N, Key::Pause},
    {0x30, E, Key::AudioVolumeUp}, {0x2E, E, Key::AudioVolumeDown}, {0x20, E, Key::AudioVolumeMute},
    {0x72, N, Key::Lang1}, {0x71, N, Key::Lang2}, {0x22, E, Key::MediaPlayPause},
    {0x19, E, Key::MediaTrackNext}, {0x10, E, Key::MediaTrackPrevious}, {0x24, E, Key::MediaStop},
}};

constexpr std::uint8_t kNone = 0xFF;

// Both directions as direct look-ups: the hooks run this on every key.
struct Index {
  std::array<std::uint8_t, 512> by_scan{};  // scan + 256 when extended → row
  std::array<std::uint8_t, kKeyCount> by_key{};
  constexpr Index() {
    by_scan.fill(kNone);
    by_key.fill(kNone);
    for (std::size_t i = 0; i < kRows.size(); ++i) {
      const ScanRow& r = kRows[i];
      auto& s = by_scan[r.scan + (r.extended ? 256 : 0)];
      if (s == kNone) s = static_cast<std::uint8_t>(i);
      auto& k = by_key[static_cast<std::size_t>(r.key)];
      if (k == kNone) k = static_cast<std::uint8_t>(i);
    }
  }
};

constexpr Index kIndex{};

}  // namespace

const std::array<ScanRow, kScanRowCount>& key_scan_codes() { return kRows; }

std::optional<Key> key_from_scan(std::uint16_t scan, bool extended) {
  if (scan > 0xFF) return std::nullopt;
  std::uint8_t row = kIndex.by_scan[scan + (extended ? 256 : 0)];
  if (row == kNone && !extended) row = kIndex.by_scan[scan + 256];
  if (row == kNone) return std::nullopt;
  return kRows[row].key;
}

std::optional<ScanRow> scan_of_key(Key key) {
  const auto i = static_cast<std::size_t>(key);
  if (i >= kIndex.by_key.size() || kIndex.by_key[i] == kNone) return std::nullopt;
  return kRows[kIndex.by_key[i]];
}

}  // namespace sk::windows
