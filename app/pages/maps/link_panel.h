#pragma once
// The link panel of the network map: how this computer reaches the chosen one,
// the link test's button and its results in five tiles.

#include <optional>
#include <string>
#include <vector>

#include "app/ui/ui.h"
#include "app/ipc/request.h"
#include "core/view/view.h"

namespace sk::map {

// "9.96" -> "10.0 ms", "10" -> "10 ms".
std::string format_ms(double ms);
// Powers of 1000: "1000 kbit/s", "1.0 Mbit/s", "25 Mbit/s".
std::string format_rate(double bits_per_sec);
// A fraction: 0.0034 -> "0.3 %".
std::string format_loss(double fraction);

struct Tile {
  std::string label;
  std::optional<std::string> value;
  std::optional<std::string> hint;
  bool active = false;
};
std::vector<Tile> result_tiles_of(const ui::LinkTest& test, const std::string& name);
// The tile grid's column count for an available width: 1 to 5.
int tile_columns(float width);
void result_tiles(ui::Ui& ui, const std::vector<Tile>& tiles, int columns, const std::string& grid_id);

struct PanelInput {
  std::string name;  // or "that computer"
  bool running = false;
  std::optional<ui::LinkTest> test;
  std::optional<ui::Link> link;
  std::string id;
  std::uint64_t now_ms = 0;
};
// The route line: "Direct · relay", "Through a relay", "Connecting…", "Not connected".
std::string route_line(const PanelInput& in);
// Draws the panel; a click on the test button adds a TestLink to `sent`.
void link_panel(ui::Ui& ui, const PanelInput& in, std::vector<ipc::Request>& sent);

}  // namespace sk::map

namespace sk::ui {

// The link test's one control: the spinner while a test runs, else "Test again"
// (a test is listed) or "Test connection", enabled while the computer is
// connected; a click adds TestLink to `sent`.
void link_test_button(Ui& ui, std::vector<ipc::Request>& sent, const std::string& id, bool connected, bool exists,
                      bool running);

}  // namespace sk::ui
