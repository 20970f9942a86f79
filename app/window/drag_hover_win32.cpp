#include "app/window/drag_hover.h"

#include <SDL_syswm.h>

namespace sk::gui {

// SDL takes dropped files through WM_DROPFILES, which says nothing before the
// drop; hovering would need an OLE drop target in SDL's place. So on Windows a
// window learns of files only when they are let go.
void hear_drag_hover() {}

std::optional<DragHover> drag_hover_of(const SDL_Event&) { return std::nullopt; }

std::uint64_t native_window(SDL_Window* w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_WINDOWS) return 0;
  return reinterpret_cast<std::uintptr_t>(info.info.win.window);
}

}  // namespace sk::gui
