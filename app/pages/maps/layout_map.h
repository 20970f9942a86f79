#pragma once
// The layout map: every placed computer drawn as its monitors at their place in
// the shared layout, dragged into place (one MoveDevice when dropped), selected,
// zoomed, panned and fitted. Only the requests it returns change the layout.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/ui.h"
#include "app/ipc/request.h"
#include "core/view/view.h"

namespace sk::editor {

// A computer's monitors as the map draws them, with the name of the computer a
// monitor shows when it shows another one's screen.
struct ArrangedMonitor {
  Monitor monitor;
  std::optional<std::string> shows_name;
};
std::vector<ArrangedMonitor> arrangement_rects(const DeviceInfo& info, const std::vector<ui::Placed>& placed);
// The bounds of those monitors relative to the computer's offset.
RawRect fit_bounds(const DeviceInfo& info, const std::vector<ui::Placed>& placed);

struct LayoutMapState {
  std::optional<std::string> dragging;
  RawOffset drag_start;
  ui::Vec2 drag_delta;
  std::optional<std::string> selected;
  std::optional<std::string> reveal;
  ui::Vec2 pan;
  std::size_t fitted_count = 0;
  float scale = 0.1f;
  bool fitted = false;
  // The press that may become a click or a drag, and the pointer last frame.
  std::optional<std::string> pressed_on;
  bool canvas_pressed = false;
  ui::Vec2 press_at;
  std::optional<ui::Vec2> last_pointer;
  bool moved_since_press = false;
  ui::Vec2 menu_at;  // where the right-click menu opened
};

struct LayoutMapActions {
  std::optional<std::pair<std::string, std::uint32_t>> watch;
  std::optional<std::string> new_screen;
  std::optional<int> tab;  // 1: the network map
  std::vector<ipc::Request> requests;  // sent as soon as the map is drawn
};

// pointer: this computer's pointer in its own coordinates, when known;
// can_show_pictures: this window can show other computers' screens.
void draw_layout_map(LayoutMapActions& out, LayoutMapState& st, ui::Ui& ui, const ui::View& view,
                     std::optional<Point> pointer, bool can_show_pictures = true, std::uint64_t now_ms = 0);

// The computer a right-click menu is for.
struct MenuNode {
  const DeviceInfo* info;
  bool is_self = false;
  bool connected = false;
};
void draw_computer_menu(ui::Ui& ui, const ui::View& v, const MenuNode& node, bool can_show_pictures,
                        std::uint64_t now_ms, LayoutMapActions& out);

// The integer offset a drag of `delta` screen points moves by at this scale.
RawOffset drag_offset(RawOffset start, ui::Vec2 delta, float scale);

}  // namespace sk::editor

namespace sk::map {
// "Layout" (0) and "Map" (1) over the map's top-left corner; the tab clicked other
// than the current one, else 2.
int view_tabs(ui::Ui& ui, ui::Rect map, int current);
}  // namespace sk::map
