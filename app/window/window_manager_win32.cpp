#include "app/window/window_manager.h"

namespace sk::gui {

// The desktop itself gives a window the whole monitor.
bool manager_does_full_screen(SDL_Window*) { return true; }

}  // namespace sk::gui
