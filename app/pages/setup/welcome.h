#pragma once
// First start: the facts a View gives about trying the program (permissions, the
// computer placed next to this one and where), and the one first-start record
// the window keeps while its guided steps show.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/device/device_info.h"
#include "core/view/view.h"

namespace sk::ui {

struct Neighbour {
  std::string name;
  std::vector<RawRect> others;
  RawRect own_box;
  RawRect box;
  bool boxes = false;  // the boxes above are known (this computer is placed)
};

struct WelcomeFacts {
  std::optional<Neighbour> neighbour;
  std::uint8_t direction = 255;  // 0 left, 1 right, 2 above, 3 below
  std::optional<std::string> pointer_on;
  bool suggest_elevation = false;
  std::uint8_t input_permission = 0;    // 0 nothing to ask, 1 missing, 2 granted (macOS)
  std::uint8_t capture_permission = 0;  // likewise for screen capture
  bool attention() const { return suggest_elevation || input_permission == 1 || capture_permission == 1; }
};
using WelcomeInfo = WelcomeFacts;

// `env` is SKERRIVALE_WELCOME (null when unset).
WelcomeFacts welcome_facts(const View& view, const char* env);

struct Welcome {
  std::uint8_t step = 0;  // 0 permissions, 1 adding a computer, 2 trying it
  std::uint8_t choice = 255;  // 0 network, 1 elsewhere, 2 install, 255 none
  bool attention = false;
  bool placed = false;
  std::optional<std::string> name;
  bool link_copied = false;
};

Welcome welcome_requested(const WelcomeFacts& facts, const char* env);
// Whether the first-start pages show for this View: SKERRIVALE_WELCOME holds a
// non-empty valid value, or nothing is paired and the welcome is not done.
bool welcome_due(const View& view, const char* env);

}  // namespace sk::ui
