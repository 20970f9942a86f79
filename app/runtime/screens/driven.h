#pragma once
// This computer as another computer's screen: asking that computer (the driver)
// for a new screen the size of a display here, asking again when that size
// changes or the driver comes back, and the display that stands in for the
// driver's screen in the layout while the window shows it bare.

#include <optional>
#include <string>
#include <vector>

#include "app/ipc/request.h"
#include "core/device/device_info.h"
#include "core/protocol/message.h"

namespace sk::runtime {
struct Runtime;
}

namespace sk::runtime::driven {

inline constexpr const char* kDrivenTarget = "skerrivale::runtime::driven";

// The window's report of the display its view fills, and whether it shows the picture bare.
void set_view_bare(Runtime& rt, bool bare);
void set_view_monitor(Runtime& rt, std::optional<ipc::ViewRect> rect);
// Marks, in `displays`, the one that stands in for the watched extended screen.
void layout_stand_ins(Runtime& rt, std::vector<Monitor>& displays);
// Which display stands in for the watched screen, worked out again on the published
// displays; a change reaches the engine.
void refresh_driven_displays(Runtime& rt);
// The watch state into the status, then the displays standing in.
void republish(Runtime& rt);

// The new screen asked for: the size and density of the display the view fills, else
// of the largest display here.
protocol::Message::ExtendRequest screen_request_for_display(Runtime& rt);
// Asks the computer for a new screen; the error is a text for the person.
std::optional<std::string> ask_for_screen(Runtime& rt, const std::string& peer);
void request_extend(Runtime& rt, const std::string& peer);
void set_driver_asked(Runtime& rt, const std::optional<std::string>& peer);
// Becomes the computer's screen, or nobody's; the same computer again is a toggle.
void set_driver(Runtime& rt, const std::optional<std::string>& peer);
// A computer invites this one to be its screen.
void on_extend_invite(Runtime& rt, const std::string& peer);
// The displays into this computer's published record, with the engine's revision of them.
void publish_displays(Runtime& rt, std::vector<Monitor> displays);
// The asked computer would not make the screen.
void on_extend_refused(Runtime& rt, const std::string& peer, std::string reason);
// The asked computer made the screen: it is watched as this computer's extended screen.
void on_new_screen_made(Runtime& rt, const std::string& peer, std::uint32_t monitor);
// Shows the computer's screen as a new screen of this one, or one of its own screens.
void show_as(Runtime& rt, const std::string& peer, const ipc::ShareMode& show);
// Housekeeping: the screen_for computer is back, so this one is its screen again, at
// most once every 30 s.
void resume_screen_role(Runtime& rt);
// The display showing the driver's screen changed size or density: ask for the screen again.
void reask_on_display_change(Runtime& rt);
// The picture choice (smooth or sharp) changed while a screen is watched: ask for it again.
void reask_on_motion_change(Runtime& rt);
// No switch to one of a computer's own screens waits any more.
void clear_screen_switch(Runtime& rt);
// A switch that waits asks for the own screen once the made screen has gone from the
// computer's list, or 5 s after it began.
void resume_own_screen(Runtime& rt);

}  // namespace sk::runtime::driven
