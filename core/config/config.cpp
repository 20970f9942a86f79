#include "core/config/config.h"

#include <array>
#include <stdexcept>

#include <sodium.h>

#include "core/base/text.h"
#include "core/device/names.h"

namespace sk {
namespace config {

std::atomic<std::uint64_t> copy_counter{0};

namespace {

void random_bytes(void* out, std::size_t n) {
  // sodium_init is idempotent and thread-safe; without a working random
  // source there is no fallback id.
  if (sodium_init() < 0) throw std::runtime_error("the system's random source is not available");
  randombytes_buf(out, n);
}

// macOS bundle ids; what the running application reports.
constexpr std::array<std::string_view, 16> kTerminalApps = {
    "com.apple.Terminal",       "com.googlecode.iterm2",    "com.mitchellh.ghostty",
    "com.mitchellh.ghostty.debug", "com.github.wez.wezterm", "net.kovidgoyal.kitty",
    "org.alacritty",            "io.alacritty",             "dev.warp.Warp-Stable",
    "dev.warp.Warp-Preview",    "dev.warp.Warp",            "co.zeit.hyper",
    "org.tabby",                "com.raphaelamorim.rio",    "dev.commandline.waveterm",
    "com.termius-dmg.mac",
};

}  // namespace

std::string new_uuid_v4() {
  std::array<unsigned char, 16> b;
  random_bytes(b.data(), b.size());
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0f]);
  }
  return out;
}

StampedConfig clone_config(const Config& config) {
  // Every member is a value type, so the member-wise copy shares nothing.
  StampedConfig copy{config, 0};
  copy.config.hotkeys = clone_hotkeys(config.hotkeys);
  copy.copy_stamp = copy_counter.fetch_add(1, std::memory_order_relaxed) + 1;
  return copy;
}

bool is_default_terminal_app(std::string_view app_id) {
  for (auto entry : kTerminalApps)
    if (text::equal_ascii_case(entry, app_id)) return true;
  return false;
}

std::vector<Hotkey> clone_hotkeys(const std::vector<Hotkey>& hotkeys) { return hotkeys; }

}  // namespace config

Config Config::make_default() {
  Config c;
  c.device_id = config::new_uuid_v4();
  c.device_name = device::default_computer_name();
  return c;
}

std::string_view hotkey_action_name(HotkeyAction::Kind kind) {
  static constexpr std::array<std::string_view, kHotkeyActionKindCount> kNames = {
      "home", "go_to", "direction", "next", "lock", "pause", "driver", "next_driver", "send_ctrl_alt_del"};
  auto i = static_cast<std::size_t>(kind);
  return i < kNames.size() ? kNames[i] : std::string_view{};
}

std::string_view direction_name(Direction d) {
  static constexpr std::array<std::string_view, 4> kNames = {"left", "right", "up", "down"};
  auto i = static_cast<std::size_t>(d);
  return i < kNames.size() ? kNames[i] : std::string_view{};
}

}  // namespace sk
