#pragma once
// What the desktop's window manager does for the program's windows.

#include <SDL.h>

namespace sk::gui {

// Whether a window manager runs that puts a window in full screen when asked. On an
// X display with none, SDL's ask reaches nobody: the window keeps its place and size
// while SDL marks it full screen.
bool manager_does_full_screen(SDL_Window* w);

}  // namespace sk::gui
