#pragma once
// Small rules that other parts of the system apply to the settings record. None
// keeps state; callers hold whatever lock guards the record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/config/config.h"
#include "core/config/input_settings.h"

namespace sk {

// The preferences that follow the user's account, with their stamp.
struct SyncedPrefs {
  std::uint64_t updated_at = 0;
  bool share_clipboard = true;
  bool share_clipboard_images = true;
  std::uint64_t max_clipboard_mb = 64;
  bool hide_cursor = true;
  bool swap_meta_control = false;
  bool remap_shortcuts = true;
  bool swap_scroll_direction = false;
  double pointer_speed = 1.0;
  double edge_resistance = 0.0;
  bool relative_mouse = true;
  bool scroll_invert_x = false;
  bool scroll_invert_y = false;
  double scroll_scale_x = 1.0;
  double scroll_scale_y = 1.0;
  double dim_inactive = 0.0;
  bool nudge = true;
  std::uint64_t switch_delay_ms = 0;
  std::uint64_t switch_double_tap_ms = 0;
  std::uint8_t dead_corners = 0;
  double dead_corner_px = 24.0;
  friend bool operator==(const SyncedPrefs&, const SyncedPrefs&) = default;
};

struct ForgottenBy {
  enum class Kind : std::uint8_t { ThisComputer, Computer, NotRecorded };
  Kind kind = Kind::NotRecorded;
  std::string computer;  // for Kind::Computer

  friend bool operator==(const ForgottenBy&, const ForgottenBy&) = default;
};

struct ForgottenComputer {
  std::string id;
  std::string name;
  ForgottenBy by;
  std::uint64_t forgotten_at = 0;
  bool here_only = false;

  friend bool operator==(const ForgottenComputer&, const ForgottenComputer&) = default;
};

struct RoutesStopped {
  bool internet_via_cleared = false;
  std::vector<std::uint16_t> stopped_ports;
};

namespace config {

// A stamp above 2^52 is treated as 0 wherever an old stamp is read.
inline constexpr std::uint64_t kMaxPrefsStamp = 4503599627370496ULL;

// The shared preferences as the record holds them.
SyncedPrefs synced_prefs_of(const Config& config);

// Takes the record on whole when any of its values differs; true when it did.
bool apply_synced_prefs(Config& config, const SyncedPrefs& prefs);

// Moves the stamp past its old value and up to the wall clock.
void touch_prefs_updated_at(Config& config, const Clock& clock = system_clock());

InputSettings input_settings(const Config& config);

// None when the forward may be added, else the text for the user.
std::optional<std::string> forward_problem(const Config& config, const Forward& candidate);
std::optional<std::string> proxy_port_problem(const Config& config, std::uint16_t port);

// Stops every route through a computer that has just been unpaired.
RoutesStopped stop_routes_through(Config& config, std::string_view id);

// The list for the settings page, latest first.
std::vector<ForgottenComputer> forgotten_computers(const Config& config);

}  // namespace config
}  // namespace sk
