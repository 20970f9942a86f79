#pragma once
// The watched screen's window of its own, the parts that decide rather than
// draw: when the view is bare, and when the window has rested long enough in
// one place to be remembered.

#include <cstdint>
#include <optional>

#include "app/ui/hit_test.h"
#include "app/ui/ui.h"
#include "core/config/config.h"
#include "core/view/view.h"

namespace sk::ui::watch {

// Full screen as a monitor of the computer this one is a screen for: driven,
// mirroring nothing of its own, and watching with an agreed plan.
bool view_is_bare(const View& v);

// Rounded half away from zero into 32 bits: NaN gives 0, the rest saturates.
std::int32_t round_to_i32(double v);

// The window's place as it would be kept: outer top-left in physical pixels,
// inner size in whole points, and the scale.
WatchPlace place_of(Rect outer_points, Vec2 inner_points, float pixels_per_point);

// A place is kept once it has stayed the same for a second.
struct PlaceRest {
  std::optional<WatchPlace> last;
  std::optional<double> since;  // seconds, the frame clock; none: forgotten
  void forget() { since.reset(); }
  struct Step {
    bool save = false;
    std::optional<double> wake_in;  // draw again this much later to look once more
  };
  Step look(const WatchPlace& now, double time);
};

}  // namespace sk::ui::watch
