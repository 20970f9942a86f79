/*
 * Turns the state of one link and its latest test into a panel: a heading with the test button, a
 * route line, five result tiles and a line for the stage. link_panel leads; result_tiles_of turns
 * the test into plain tiles of ready-made text, and result_tiles lays them out in as many columns
 * as tile_columns allows. Nothing is kept between frames, so the caller passes the whole state
 * each time. A click leaves the panel only as a TestLink in the caller's list.
 */
#include "app/pages/maps/link_panel.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/pages/computers/computers.h"
#include "app/ui/texts.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

namespace sk::map {
namespace {
using ui::theme::e;

ui::Color muted() { return e(8); }
ui::Color faint() { return e(9); }
ui::Color strong() { return e(7); }

// The branch is chosen before rounding, so 9.96 keeps its decimal and becomes "10.0" while 10
// becomes "10".
std::string one_or_no_decimal(double v) { return v < 10 ? fmt::format("{:.1f}", v) : fmt::format("{:.0f}", v); }
}  // namespace

std::string format_ms(double ms) { return one_or_no_decimal(ms) + " ms"; }

std::string format_rate(double r) {
  // The unit too is chosen before rounding: 999,999 is below 1e6 and reads "1000 kbit/s", not "1.0
  // Mbit/s".
  if (r >= 1e9) return one_or_no_decimal(r / 1e9) + " Gbit/s";
  if (r >= 1e6) return one_or_no_decimal(r / 1e6) + " Mbit/s";
  return one_or_no_decimal(r / 1e3) + " kbit/s";
}

std::string format_loss(double f) { return fmt::format("{:.1f} %", f * 100); }

// The tiles keep their places whether or not there is a result. A value not measured yet stays
// unset, which result_tiles draws differently from a measured zero.
std::vector<Tile> result_tiles_of(const ui::LinkTest& t, const std::string& name) {
  using S = ui::LinkTestStage;
  std::vector<Tile> out(5);
  out[0].label = "Round trip";
  out[1].label = "Jitter";
  out[1].hint = "How much the round trip moves from one to the next";
  if (const auto& l = t.latency) {
    out[0].value = format_ms(l->median_ms);
    out[0].hint = fmt::format("The middle of {} round trips; between {} and {}", l->samples, format_ms(l->min_ms),
                              format_ms(l->max_ms));
    out[1].value = format_ms(l->jitter_ms);
  }
  out[2].label = fmt::format("From {}", name);
  if (t.download) out[2].value = format_rate(t.download->bits_per_sec);
  out[3].label = fmt::format("To {}", name);
  if (t.upload) out[3].value = format_rate(t.upload->bits_per_sec);
  out[4].label = "Packet loss";
  // This tests whether a loss was measured, not its size: a loss of 0 shows as "0.0 %".
  if (t.loss) out[4].value = format_loss(*t.loss);
  out[4].hint = fmt::format("Of what this computer sent to {}", name);
  // The latency stage yields both the round trip and the jitter, and the upload stage both the
  // speed and the loss, so those tiles are active in pairs. In the done and failed stages no tile
  // is active.
  out[0].active = out[1].active = t.stage == S::latency;
  out[2].active = t.stage == S::download;
  out[3].active = out[4].active = t.stage == S::upload;
  return out;
}

int tile_columns(float width) {
  // Casting NaN or infinity to int is undefined, so such widths are answered before the cast.
  if (!std::isfinite(width)) return 1;
  // A column needs 104 and a gap is 14, so n columns need 118n - 14. A width of 400 gives 414 /
  // 118 = 3.5, hence 3; 576 gives exactly 5.
  return std::clamp(int(std::floor((width + 14) / 118)), 1, 5);
}

void result_tiles(ui::Ui& ui, const std::vector<Tile>& tiles, int columns, const std::string& grid_id) {
  float a = ui.available_width();
  // `columns` must be at least 1: it divides here and is the step of the loop below. At 400 wide,
  // three columns get (400 - 28) / 3 = 124 each.
  float col = std::max(0.f, (a - float(columns - 1) * 14) / float(columns));
  ui::Backend& b = ui.context().backend();
  for (std::size_t start = 0; start < tiles.size(); start += std::size_t(columns)) {
    // Rows stand 8 apart; the grid ends at its last row.
    if (start > 0) ui.add_space(8 - ui.style().item_spacing.y);
    ui.horizontal([&](ui::Ui& row) {
      row.style().item_spacing.x = 14;
      for (std::size_t i = start; i < std::min(tiles.size(), start + std::size_t(columns)); ++i) {
        const Tile& t = tiles[i];
        // The height is measured on a fixed letter, a caption line plus 1 plus a value line, so
        // tiles are equally high whatever they show.
        ui::Vec2 size{col, b.measure_text("A", 11.5f, ui::Family::Proportional, 0).y + 1 +
                               b.measure_text("A", 14, ui::Family::Semibold, 0).y};
        // The label is part of the id, so labels within one grid must differ.
        ui::Response r = row.allocate(size, ui::Sense::Hover, grid_id + "/" + t.label);
        row.child(r.rect, [&](ui::Ui& tile) {
          std::string caption = ui::fit_text(b, t.label, 11.5f, ui::Family::Proportional, col);
          // A value of a stage still under way is shown muted with an ellipsis, as it may change;
          // only a settled one is strong. Without a value the tile shows an ellipsis while active
          // and a dash otherwise.
          if (t.value && !t.active)
            ui::caption_value(tile, caption, *t.value, {.family = ui::Family::Semibold, .color = strong()});
          else if (t.value)
            ui::caption_value(tile, caption, *t.value + "\u2026", {.color = muted()});
          else if (t.active)
            ui::caption_value(tile, caption, "\u2026", {.color = muted()});
          else
            ui::caption_value(tile, caption, "\u2014", {.color = faint()});
        });
        if (t.hint) row.hover_text(r, *t.hint);
      }
    });
  }
}

std::string route_line(const PanelInput& in) {
  // The route the test itself took comes first, with its `via` if known. A test whose route is
  // still unknown falls through to the link's.
  if (in.test && in.test->direct) {
    bool d = *in.test->direct;
    if (in.test->via) return fmt::format("{} \u00B7 {}", d ? "Direct" : "Through a relay", *in.test->via);
    return d ? "Direct" : "Through a relay";
  }
  if (!in.link) return "Not connected";
  if (!in.link->direct) return "Connecting\u2026";
  return *in.link->direct ? "Direct" : "Through a relay";
}

void link_panel(ui::Ui& ui, const PanelInput& in, std::vector<ipc::Request>& sent) {
  ui.set_min_width(ui.available_width());
  ui.style().item_spacing.y = 4;
  float w = ui.available_width();
  ui.horizontal([&](ui::Ui& row) {
    row.label(fmt::format("Link to {}", in.name), ui::widgets::semibold_text(13));
    // The control is run twice a frame, first to measure its width and then to draw it, so both
    // passes must lay out the same content.
    auto control = [&](ui::Ui& u, std::vector<ipc::Request>& out) {
      ui::link_test_button(u, out, in.id, in.link.has_value(), in.test.has_value(), in.running);
    };
    ui::Vec2 bs = row.measure([&](ui::Ui& m) {
      // The measuring pass gets a list that is thrown away, so it cannot add a request to `sent`.
      std::vector<ipc::Request> ignored;
      control(m, ignored);
    });
    // What is left after the heading, the control and one item spacing pushes the control to the
    // right edge. A long name may leave nothing; the control then follows the heading directly.
    float gap = w - row.used().width() - bs.x - row.style().item_spacing.x;
    if (gap > 0) row.add_space(gap);
    control(row, sent);
  });
  ui.label(route_line(in), {.size = 11.5f, .color = muted()});
  ui.add_space(4);
  // Returning here is also what allows the dereference of in.test below.
  if (!in.test) {
    ui::link_test_text(ui, "How fast and how steady the link is, each way. The test takes about ten seconds and "
                           "fills the link while it runs.",
                       faint());
    return;
  }
  const ui::LinkTest& t = *in.test;
  result_tiles(ui, result_tiles_of(t, in.name), tile_columns(ui.available_width()), "tiles/" + in.id);
  ui.add_space(2);
  using S = ui::LinkTestStage;
  switch (t.stage) {
    case S::latency: ui::link_test_text(ui, "Timing round trips\u2026", muted()); break;
    case S::download: ui::link_test_text(ui, fmt::format("Measuring the speed from {}\u2026", in.name), muted()); break;
    case S::upload: ui::link_test_text(ui, fmt::format("Measuring the speed to {}\u2026", in.name), muted()); break;
    case S::done:
      ui::link_test_text(ui, fmt::format("Tested {}", ui::format_ago(t.started_ms, in.now_ms)), faint());
      break;
    case S::failed:
      ui::link_test_text(ui, fmt::format("The test did not finish. {}", t.error ? *t.error : "It stopped part-way."),
                         e(13));
      break;
  }
  // An unset route does not equal false, so the note appears only once the test is known to go
  // through a relay.
  if (t.direct == false)
    ui::link_test_text(ui, "Through a relay the test moves 8 MB each way at most. A relay is shared, and the speed it "
                           "gives is not the speed of either network.",
                       faint());
}

}  // namespace sk::map

namespace sk::ui {

void link_test_button(Ui& ui, std::vector<ipc::Request>& sent, const std::string& id, bool connected, bool exists,
                      bool running) {
  // While a test runs no button exists, so a second test cannot be started from here.
  if (running) {
    widgets::spinner(ui, "test spinner");
    return;
  }
  Response b = widgets::button(ui, exists ? "Test again" : "Test connection", true, false, connected);
  if (connected) ui.hover_text(b, "Send data both ways as fast as the link will go, for about ten seconds");
  else ui.disabled_hover_text(b, "It is not connected");  // a disabled button is never hovered itself
  // A measuring pass must not send: the same click would otherwise count once when measured and
  // once when drawn.
  if (b.clicked && connected && !ui.measuring()) sent.emplace_back(ipc::req::TestLink{id});
}

}  // namespace sk::ui
