#pragma once
// Whether this desktop asks for light or dark: the desktop portal's appearance
// setting on the session bus, else the XSETTINGS theme name, read at start and
// followed while the program runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sk::appearance {

// The portal's org.freedesktop.appearance color-scheme: 1 asks for dark, 2 for
// light; 0 (no preference) and any other value tell nothing.
std::optional<bool> scheme_light(std::uint32_t color_scheme);
// A theme name ending in "-dark" (in any case) is dark, any other light; an empty
// one tells nothing.
std::optional<bool> theme_name_light(std::string_view name);
// Net/ThemeName in the bytes of an _XSETTINGS_SETTINGS property; none when it is
// missing or the bytes do not read as settings.
std::optional<std::string> xsettings_theme_name(std::span<const std::uint8_t> bytes);
// The portal wins when both tell.
std::optional<bool> system_light(std::optional<bool> portal, std::optional<bool> xsettings);

class SystemTheme {
 public:
  virtual ~SystemTheme() = default;
  // Light or dark as the desktop last said; none while nothing tells.
  virtual std::optional<bool> light() const = 0;
};

// Reads the desktop's choice before it returns (waiting a moment for the portal's
// answer) and follows it on a thread of its own, calling `changed` there whenever
// the answer changes. Never null: where no bus and no display answer, it tells
// nothing.
std::unique_ptr<SystemTheme> follow_system_theme(std::function<void()> changed);

}  // namespace sk::appearance
