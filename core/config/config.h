#pragma once
// The settings record: everything this computer remembers between runs. Stored
// as config.json; members are in declaration order, which is also their order
// in the file and in the record's array form.

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/keys/hotkey.h"
#include "core/device/device_info.h"

namespace sk {

enum class Appearance : std::uint8_t { system, light, dark };
enum class ScreenDesk : std::uint8_t { Sharpest, LargerText, MoreSpace };
enum class ScreenMotion : std::uint8_t { Smooth, Sharp };

// A computer this one is paired with.
struct Paired {
  std::string name;  // cleaned on reading
  std::optional<std::string> relay;
  bool via_account = false;
  bool introduced = false;
  std::uint64_t since = 0;  // ms since 1970; 0 when not known

  friend bool operator==(const Paired&, const Paired&) = default;
};

// One computer's place in the arrangement; each coordinate lies in
// -1048576 ... 1048576 after reading.
struct RawOffset {
  std::int32_t x = 0;
  std::int32_t y = 0;

  friend bool operator==(const RawOffset&, const RawOffset&) = default;
};

inline constexpr std::int32_t kMaxOffset = 1048576;

struct Layout {
  std::uint64_t updated_at = 0;  // ms since 1970; 0 when never changed
  std::map<std::string, RawOffset> positions;

  friend bool operator==(const Layout&, const Layout&) = default;
};

// A pointer position.
struct Point {
  double x = 0.0;
  double y = 0.0;

  friend bool operator==(const Point&, const Point&) = default;
};

// Where the window of one watched screen was last placed.
struct WatchPlace {
  std::int32_t x = 0;
  std::int32_t y = 0;
  float w = 0.0f;
  float h = 0.0f;
  float scale = 1.0f;

  friend bool operator==(const WatchPlace&, const WatchPlace&) = default;
};

// A port listened on here, carried through a paired computer to a host and port.
struct Forward {
  std::uint16_t local_port = 0;
  std::string peer;
  std::string host;
  std::uint16_t port = 0;
  bool enabled = true;

  friend bool operator==(const Forward&, const Forward&) = default;
};

// What this computer keeps about a forgotten computer.
struct ForgettingNote {
  std::string name;               // held unchanged, not cleaned
  std::optional<std::string> by;  // the computer the forgetting was heard from
  bool undone = false;

  friend bool operator==(const ForgettingNote&, const ForgettingNote&) = default;
};

using IdTimeMap = std::map<std::string, std::uint64_t>;
using TextSet = std::set<std::string>;

struct Config {
  std::string device_id;
  std::string device_name;
  std::optional<std::string> legacy_device_id;
  std::map<std::string, Paired> paired;
  std::string relay_url;
  Layout layout;
  std::map<std::string, DeviceInfo> known_devices;
  bool enabled = true;
  bool share_clipboard = true;
  bool share_clipboard_images = true;
  bool share_clipboard_files = true;
  std::uint64_t max_clipboard_mb = 64;
  bool share_screen = true;
  bool mirror_relayed = true;
  bool allow_blackout = false;
  bool lock_after_blackout = true;
  bool watch_window = false;
  std::map<std::string, WatchPlace> watch_places;  // key: computer id "/" screen number
  ScreenDesk screen_desk = ScreenDesk::Sharpest;
  ScreenMotion screen_motion = ScreenMotion::Smooth;
  std::optional<std::string> screen_for;
  bool resume_screen = false;
  bool screen_timings = false;
  bool notifications = false;
  bool notification_toasts = true;
  bool announce_computers = false;
  TextSet notification_apps;
  Appearance appearance = Appearance::system;
  bool hide_cursor = true;
  bool swap_meta_control = false;
  bool remap_shortcuts = true;
  TextSet terminal_apps;
  bool swap_scroll_direction = false;
  double pointer_speed = 1.0;
  double edge_resistance = 0.0;
  bool share_internet = false;
  bool bluetooth_discovery = false;
  bool phones_by_cable = true;
  TextSet cable_phones;
  std::optional<std::string> internet_via;
  std::uint16_t proxy_port = 1080;
  bool set_system_proxy = true;
  std::vector<Forward> forwards;
  std::set<std::uint16_t> open_ports;
  bool relative_mouse = true;
  bool scroll_invert_x = false;
  bool scroll_invert_y = false;
  double scroll_scale_x = 1.0;
  double scroll_scale_y = 1.0;
  double dim_inactive = 0.0;
  bool nudge = true;
  TextSet no_nudge;
  std::uint64_t switch_delay_ms = 0;
  std::uint64_t switch_double_tap_ms = 0;
  std::uint8_t dead_corners = 0;
  double dead_corner_px = 24.0;
  bool start_minimized = false;
  std::string enter_command;
  std::string exit_command;
  std::vector<Hotkey> hotkeys;
  bool keep_awake = true;
  bool run_elevated = false;
  bool autostart = false;
  bool install_updates = true;
  bool detailed_log = false;
  bool crash_reports = false;
  bool labs = false;
  std::uint64_t prefs_updated_at = 0;
  TextSet blocked;
  IdTimeMap forgotten;
  IdTimeMap forgotten_here;
  std::map<std::string, ForgettingNote> forgotten_notes;
  IdTimeMap last_seen;
  bool welcome_done = false;

  // A new record with every member at its default: a fresh random id (a
  // version-4 UUID) and this computer's default name. A plain `Config{}` has
  // the same defaults but an empty id and name.
  static Config make_default();

  friend bool operator==(const Config&, const Config&) = default;
};

inline constexpr int kConfigMemberCount = 74;

// A copy of the settings with its place in the order of copies.
struct StampedConfig {
  Config config;
  std::uint64_t copy_stamp = 0;
};

namespace config {

// Process-wide; the first copy of a run gets stamp 1.
extern std::atomic<std::uint64_t> copy_counter;

// A whole copy sharing nothing with the original, with the next copy stamp.
StampedConfig clone_config(const Config& config);

// Whether an application id is on the built-in terminal list (ASCII case ignored).
bool is_default_terminal_app(std::string_view app_id);

// 36 characters: 32 lower-case hex digits in groups of 8-4-4-4-12, version 4.
std::string new_uuid_v4();

}  // namespace config
}  // namespace sk
