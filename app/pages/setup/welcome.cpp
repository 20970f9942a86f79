/*
 * Boils the current view down to the few facts the setup pages need, picks the step the wizard
 * opens on, and decides whether it opens at all. welcome_facts has to run first, because
 * welcome_requested takes its attention flag and neighbour from the result. Each of the three also
 * takes an optional text that can force a page or make up what a page needs; null or invalid UTF-8
 * counts as no text.
 */
#include "app/pages/setup/welcome.h"

#include <cmath>

#include "core/base/text.h"
#include "core/engine/layout.h"

namespace sk::ui {

namespace {
RawRect box_of(const DeviceInfo& d, RawOffset o) { return layout::boxes_bounds(layout::monitor_boxes(d, o.x, o.y)); }

// Returns 0 for left, 1 right, 2 above, 3 below. The distance between centres is divided by half
// the summed sizes, so 1 means the boxes just touch along that axis, whatever their shape.
// Example: 1920 x 1080 at (0, 0) and the same size at (1920, 0) give dx = 1920 / 1920 = 1 and dy =
// 0, so 1. A tie goes to left or right.
std::uint8_t direction_between(const RawRect& own, const RawRect& n) {
  auto axis = [](double op, double os, double np, double ns) {
    return ((np + ns / 2) - (op + os / 2)) / (std::max(os + ns, 1.0) / 2);
  };
  double dx = axis(own.x, own.w, n.x, n.w);
  double dy = axis(own.y, own.h, n.y, n.h);
  if (std::fabs(dx) >= std::fabs(dy)) return dx >= 0 ? 1 : 0;
  return dy >= 0 ? 3 : 2;
}

std::optional<std::string_view> env_value(const char* env) {
  if (!env || !text::is_valid_utf8(env)) return std::nullopt;
  return std::string_view(env);
}
}  // namespace

WelcomeFacts welcome_facts(const View& v, const char* env) {
  WelcomeFacts f;
  Os os = v.facts.os;
  bool known = os != Os::Unknown;
  const Capture& cap = v.status.screen_capture;
  bool ready = std::holds_alternative<capture::Ready>(cap);
  bool missing = std::holds_alternative<capture::PermissionMissing>(cap);
  // In both permission fields 0 means nothing to show, 1 needed and 2 allowed. An unknown system
  // never gets a needed input permission.
  if (known && v.status.permissions_ok) {
    if (os == Os::MacOs) {
      f.input_permission = 2;
      f.capture_permission = ready ? 2 : missing ? 1 : 0;
    } else {
      f.capture_permission = missing ? 1 : 0;
    }
  } else {
    f.input_permission = known ? 1 : 0;
    f.capture_permission = (os == Os::MacOs && ready) ? 2 : missing ? 1 : 0;
  }
  f.suggest_elevation = v.facts.elevated == false && !v.config.run_elevated;

  const std::string& own_id = v.engine.local.id;
  std::optional<RawRect> own_box;
  for (const Placed& p : v.engine.placed)
    if (p.info.id == own_id) own_box = box_of(p.info, p.offset);

  if (!v.engine.placed.empty()) {
    // The first row that passes every test becomes the neighbour, so the order of the rows
    // matters. If this computer itself is not placed, the neighbour has a name but no boxes and no
    // direction is worked out.
    for (const Row& row : v.rows) {
      if (!row.online) continue;
      auto k = v.engine.known.find(row.id);
      if (k == v.engine.known.end()) continue;
      if (!layout::has_own_monitors(k->second) && !k->second.accepts_input) continue;
      const Placed* placed = nullptr;
      for (const Placed& p : v.engine.placed)
        if (p.info.id == row.id) placed = &p;
      if (!placed) continue;
      Neighbour n;
      n.name = row.name;
      if (own_box) {
        n.own_box = *own_box;
        n.box = box_of(placed->info, placed->offset);
        n.boxes = true;
        for (const Placed& p : v.engine.placed)
          if (p.info.id != own_id && p.info.id != row.id) n.others.push_back(box_of(p.info, p.offset));
        f.direction = direction_between(n.own_box, n.box);
      }
      f.neighbour = std::move(n);
      break;
    }
  }

  if (auto* r = std::get_if<mode::Remote>(&v.engine.mode)) {
    auto k = v.engine.known.find(r->target);
    f.pointer_on = k != v.engine.known.end() ? k->second.name : std::string(text::first_scalars(r->target, 10));
  }

  // Runs last, so a neighbour is made up only where no real one was found.
  if (auto e = env_value(env)) {
    if (*e == "permissions") {
      // The two permissions it makes up are the Mac's. A Linux desktop asks for neither,
      // so there it shows the steps as they are: none to allow unless one really is.
      bool step_due = f.capture_permission == 1;
      if (os != Os::Linux && !step_due && !f.suggest_elevation && f.input_permission != 1)
        f.input_permission = f.capture_permission = 1;
    } else if ((*e == "try" || *e == "crossed") && !f.neighbour) {
      RawRect own = own_box.value_or(RawRect{0, 0, 1920, 1080});
      // Placed against the right edge and, for the default own box, centred on it: -180 + 1440 / 2
      // = 540 = 1080 / 2. The saturating sums keep extreme positions from overflowing.
      f.neighbour = Neighbour{"Studio", {}, own, RawRect{layout::sat_add(own.x, own.w), layout::sat_sub(own.y, 180), 2560, 1440},
                              true};
      f.direction = 1;
    }
  }
  return f;
}

Welcome welcome_requested(const WelcomeFacts& facts, const char* env) {
  Welcome w;
  w.placed = facts.neighbour.has_value();
  auto e = env_value(env);
  struct Forced {
    std::string_view value;
    std::uint8_t step, choice;
  } table[] = {{"network", 1, 0}, {"elsewhere", 1, 1}, {"install", 1, 2}, {"try", 2, 255}, {"crossed", 2, 255}};
  if (e) {
    // A text not in the table, such as "permissions", falls through to the choice by facts below.
    for (const Forced& f : table) {
      if (*e != f.value) continue;
      w.attention = false;
      w.step = f.step;
      w.choice = f.choice;
      // "crossed" shows the confirmation for the placed computer ("Studio" when
      // the facts made one up); "try" waits for the pointer like a real first start.
      if (f.value == "crossed" && facts.neighbour) w.name = facts.neighbour->name;
      return w;
    }
  }
  w.attention = facts.attention();
  w.step = w.attention ? 0 : 1;
  return w;
}

bool welcome_due(const View& v, const char* env) {
  auto e = env_value(env);
  // env_value lets an empty text through, so it is excluded here; any other text opens the wizard
  // even after it was finished.
  if (e && !e->empty()) return true;
  return !v.config.welcome_done && v.config.paired.empty();
}

}  // namespace sk::ui
