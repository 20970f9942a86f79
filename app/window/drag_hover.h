#pragma once
// Files dragged over a window. SDL 2 says nothing until they are dropped, so
// the X drag-and-drop messages SDL hands on as system events are read here.

#include <SDL.h>

#include <cstdint>
#include <optional>

namespace sk::gui {

struct DragHover {
  enum class Kind : std::uint8_t { Enter, Move, End } kind = Kind::End;
  std::uint64_t window = 0;  // the native window it is meant for
  bool files = false;        // Enter: the drag offers a list of files
  int root_x = 0, root_y = 0;  // Move: where the pointer is on the desktop
};

// Asks SDL for the system events the drag messages come in.
void hear_drag_hover();
// The drag message an SDL system event carries, if it is one.
std::optional<DragHover> drag_hover_of(const SDL_Event& e);
// The native window of an SDL window (0 where it has none).
std::uint64_t native_window(SDL_Window* w);

}  // namespace sk::gui
