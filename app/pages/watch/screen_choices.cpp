/*
 * Draws the rows of choices for how a watched screen is shown and records what the person clicks.
 * `screen_choice_grid` first lists the rows that apply, then measures their titles and lays them
 * out in two columns, running each row's cell as it goes. The cells read the current state from a
 * const `ScreenChoices` and fill a slot of the caller's `ScreenPick` when the click asks for
 * something different from that state.
 */
#include "app/pages/watch/screen_choices.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "app/ui/theme.h"
#include "app/pages/watch/watch_bar.h"
#include "app/ui/widgets.h"

namespace sk::ui::watch {

using theme::e;

namespace {

Response way_button(Ui& ui, std::string_view text, bool selected, const std::optional<std::string>& unavailable,
                    std::string_view hover) {
  Response b = choice_segment(ui, text, selected, !unavailable, 13);
  // A disabled way is never hovered itself: its reason shows where the pointer rests.
  if (unavailable) ui.disabled_hover_text(b, *unavailable);
  else ui.hover_text(b, hover);
  return b;
}

void show_choices(Ui& ui, const ScreenChoices& c, const bool& extend, ScreenPick& pick) {
  Response mirror = way_button(ui, "Mirror", !extend, c.mirror_unavailable, "Show one of its own screens, as it is.");
  // Going back to Mirror needs a screen number: the one in `c.screen`, else the first listed, else
  // 0. Measuring passes are excluded so that laying the buttons out cannot record a pick.
  if (mirror.clicked && extend && !ui.measuring()) {
    std::uint32_t n = c.screen ? *c.screen : c.screens.empty() ? 0 : c.screens.front().number;
    pick.show = ShowMirror{n};
  }
  Response ext = way_button(ui, "Extend", extend, c.extend_unavailable,
                            "Ask it for a new screen this display's size and show that: a second monitor for it.");
  if (ext.clicked && !extend && !ui.measuring()) pick.show = ShowExtend{};
}

void screen_choices(Ui& ui, const ScreenChoices& c, const bool& extend, ScreenPick& pick) {
  // Numbers count from 0 but are shown from 1, so screen 3 reads "4". The sum is done in 64 bits.
  for (const ChoiceScreen& s : c.screens) {
    bool added = s.number == kAddedScreen;
    // number + 1 would wrap to 0 for the added screen: it gets a word instead.
    std::string text = added ? "New" : std::to_string(std::uint64_t(s.number) + 1);
    // While extending no screen is marked, so clicking even the one in `c.screen` asks to mirror
    // it.
    bool selected = !extend && c.screen && *c.screen == s.number;
    Response b = choice_segment(ui, text, selected, !c.mirror_unavailable, 13);
    // Without mirroring the segments carry no hover text; the reason is on the Mirror button.
    if (!c.mirror_unavailable) {
      std::string name = added ? "New screen" : fmt::format("Screen {}", std::uint64_t(s.number) + 1);
      ui.hover_text(b, fmt::format("{} \u00B7 {}\u00D7{}", name, s.width, s.height));
    }
    if (b.clicked && !selected && !ui.measuring()) pick.show = ShowMirror{s.number};
  }
}

}  // namespace

void show_cell(Ui& outer, const ScreenChoices& c, const bool& extend, ScreenPick& pick) {
  choice_frame(outer, [&](Ui& ui) { show_choices(ui, c, extend, pick); });
}

void screen_cell(Ui& outer, const ScreenChoices& c, const bool& extend, ScreenPick& pick) {
  choice_frame(outer, [&](Ui& ui) { screen_choices(ui, c, extend, pick); });
}

void desk_cell(Ui& ui, const ScreenChoices& c, ScreenPick& pick) {
  // The widget edits a copy, and comparing it with `c` leaves the slot empty when the current
  // value is chosen again.
  ScreenDesk desk = c.desk;
  screen_desk_choice(ui, desk);
  if (desk != c.desk) pick.desk = desk;
}

void picture_cell(Ui& ui, const ScreenChoices& c, ScreenPick& pick) {
  ScreenMotion picture = c.picture;
  screen_motion_choice(ui, picture);
  if (picture != c.picture) pick.picture = picture;
}

void screen_choice_grid(Ui& ui, std::string_view name, const ScreenChoices& c, ScreenPick& pick) {
  ui.set_min_width(280);
  const bool extend = c.extend();
  struct GridRow {
    std::string title;
    std::function<void(Ui&)> cell;
    bool down = false;  // the cell's items top to bottom
  };
  std::vector<GridRow> rows;
  if (!c.picture_only) {
    // These cells capture by reference, which holds because they run further down, before this
    // function returns.
    rows.push_back({"Show", [&](Ui& u) { show_cell(u, c, extend, pick); }});
    if (c.screens.size() >= 2) rows.push_back({"Screen", [&](Ui& u) { screen_cell(u, c, extend, pick); }});
    if (extend) {
      std::string note = fmt::format("Mirror gives the new screen back; what is on it moves to {}", name);
      // `note` is captured by value: it goes out of scope with this block, before the rows are
      // drawn.
      rows.push_back({"", [note](Ui& u) { u.label(note, {.size = 11.5f, .color = e(9), .wrap = true}); }});
      rows.push_back({"Desk size", [&](Ui& u) { desk_cell(u, c, pick); }, true});
    }
  }
  rows.push_back({"Picture", [&](Ui& u) { picture_cell(u, c, pick); }});

  const TextFormat title{.size = 11.5f, .color = e(8)};
  // The widest title sets the left column's width, so the cells of all rows start at the same x,
  // even beside an empty title.
  float title_w = 0;
  for (const auto& r : rows)
    title_w = std::max(title_w, ui.context().backend().measure_text(r.title, title.size, title.family, 0).x);
  ui.scope([&](Ui& grid) {
    grid.style().item_spacing.y = 8;
    for (const auto& r : rows) {
      grid.horizontal([&](Ui& line) {
        line.style().item_spacing.x = 14;
        line.vertical([&](Ui& t) {
          t.label(r.title, title);
          t.set_min_width(title_w);
        });
        if (r.down) line.vertical(r.cell);
        else line.horizontal(r.cell);
      });
    }
  });
  if (c.footnote) {
    // The layout puts its item spacing before the label as well, so this step makes up the
    // difference and is negative when the spacing exceeds 4: a spacing of 8 gives -4.
    ui.add_space(4 - ui.style().item_spacing.y);  // 4 points in all
    ui.label(*c.footnote, {.size = 11.5f, .color = e(9)});
  }
}

}  // namespace sk::ui::watch
