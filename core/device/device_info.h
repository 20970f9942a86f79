#pragma once
// What a computer is and can do. Every computer announces its own record in the
// hello of each connection and again whenever it changes; the settings keep the
// last record of every known computer.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sk {

enum class Os : std::uint8_t { MacOs, Windows, Linux, Unknown };

// A monitor's rectangle in its computer's desktop pixels. After reading, x and
// y lie in -1048576 ... 1048576 and w and h in 0 ... 65536.
struct RawRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;

  friend bool operator==(const RawRect&, const RawRect&) = default;
};

// Which screen of another computer a monitor shows full screen.
struct Shown {
  std::string device;  // that computer's id, kept exactly as sent
  std::uint32_t screen = 0;

  friend bool operator==(const Shown&, const Shown&) = default;
};

// Physical size in millimetres, width then height.
using SizeMm = std::array<std::uint16_t, 2>;

struct Monitor {
  std::string name;
  RawRect rect;
  bool primary = false;
  std::optional<SizeMm> size_mm;
  float scale = 1.0f;  // 0.25 ... 8.0 after reading
  std::optional<Shown> shows;  // present while this display shows another computer's screen

  friend bool operator==(const Monitor&, const Monitor&) = default;
};

inline constexpr std::size_t kMaxMonitors = 32;

// One way to wake a computer over the network.
struct Wake {
  std::array<std::uint8_t, 6> mac{};
  std::optional<std::array<std::uint8_t, 4>> broadcast;  // IPv4, network byte order
  bool wired = false;

  friend bool operator==(const Wake&, const Wake&) = default;
};

inline constexpr std::size_t kMaxWakeTargets = 8;

struct DeviceInfo {
  std::string id;
  std::string name;
  Os os = Os::Unknown;
  std::vector<Monitor> monitors;
  std::string app_version;
  bool updates_when_asked = false;
  bool mirroring = false;
  bool mirrors_relayed = false;
  bool extending = false;
  bool takes_screen = false;
  bool wants_clipboard = false;
  std::vector<Monitor> shared_screens;
  bool accepts_input = false;
  std::uint64_t shape = 0;
  std::vector<std::string> keyboard_languages;
  bool rich_clipboard = false;
  bool long_text = false;
  bool compact_lanes = false;
  std::optional<std::string> platform;
  std::optional<std::uint8_t> battery;
  bool charging = false;
  bool laser = false;
  bool privacy = false;
  bool notifications = false;
  bool notification_icons = false;
  bool windows = false;
  bool shares_internet = false;
  bool clipboard_off = false;
  bool copies_folders = false;
  bool takes_files = false;
  bool resumes_files = false;
  std::vector<Wake> wake;

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

}  // namespace sk
