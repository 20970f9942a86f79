#pragma once
// The pointer, buttons, wheel, a few keys and typed text over a watched
// screen's picture, as requests for the watched computer; decided anew each
// frame from that frame's input.

#include <optional>
#include <string>
#include <vector>

#include "app/ipc/request.h"
#include "app/ui/ui.h"
#include "core/view/view.h"

namespace sk::ui::watch {

struct ForwardFrame {
  Rect area;                   // where the view draws
  Rect picture;                // where the picture is
  bool area_hovered = false;
  bool pointer_on_frame = false;  // resize border, floating bar or its drop-down
  bool can_control = false;
  bool focused = false;
  bool full_screen = false;
};

// The requests of one frame, in order: StopDriving alone when the pointer does
// not drive the picture.
std::vector<ipc::Request> forward_input(const View& v, const std::string& watched_peer, const Input& in,
                                        const ForwardFrame& f);

}  // namespace sk::ui::watch
