#pragma once
// How a watched computer's screen shows here: the Show / Screen / Desk size /
// Picture grid inside its Mirror-or-Extend menu. The cells send nothing; what
// the person picks goes into a `ScreenPick` the menu acts on after drawing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/ui/ui.h"
#include "core/config/config.h"

namespace sk::ui::watch {

struct ShowMirror {
  std::uint32_t monitor = 0;
};
struct ShowExtend {};
using ShowAs = std::variant<ShowMirror, ShowExtend>;

// The number this program gives a screen it added to the other computer.
inline constexpr std::uint32_t kAddedScreen = 4294967295u;

struct ChoiceScreen {
  std::uint32_t number = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ScreenChoices {
  std::vector<ChoiceScreen> screens;  // in the computer's own order
  std::optional<std::string> mirror_unavailable;
  std::optional<std::string> extend_unavailable;
  std::optional<std::uint32_t> screen;  // mirrored now
  ScreenDesk desk = ScreenDesk::Sharpest;
  ScreenMotion picture = ScreenMotion::Smooth;
  std::optional<std::string> footnote;
  bool extend_default = false;
  std::optional<bool> extend_override;  // a chosen way, shown until it is in effect
  bool picture_only = false;

  bool extend() const { return extend_override.value_or(extend_default); }
};

// One frame's picks; untouched slots mean no change.
struct ScreenPick {
  std::optional<ShowAs> show;
  std::optional<ScreenDesk> desk;
  std::optional<ScreenMotion> picture;
};

void show_cell(Ui& ui, const ScreenChoices& choices, const bool& extend, ScreenPick& pick);
void screen_cell(Ui& ui, const ScreenChoices& choices, const bool& extend, ScreenPick& pick);
void desk_cell(Ui& ui, const ScreenChoices& choices, ScreenPick& pick);
void picture_cell(Ui& ui, const ScreenChoices& choices, ScreenPick& pick);

// The grid and, under it, the footnote; `name` is the watched computer's.
void screen_choice_grid(Ui& ui, std::string_view name, const ScreenChoices& choices, ScreenPick& pick);

}  // namespace sk::ui::watch
