#pragma once
// Asking a watched phone to let this computer tap and type on it, and the line
// shown while a screen is being asked for. They draw and report a click; the
// watched-screen view sends the request.

#include <cstdint>
#include <string>

#include "app/ui/ui.h"
#include "core/view/view.h"

namespace sk::ui {

struct PhoneStripContext {
  const View& view;
  const std::string& id;
  bool& clicked;  // set by either button, never cleared here
  const std::string& name;
};

// An ask stays "asked" this long; after it the offer to ask comes back.
inline constexpr std::uint64_t kInputAskWaitMs = 75'000;

void phone_control_strip(Ui& ui, const PhoneStripContext& ctx, std::uint64_t now_ms);
void phone_control_strip(Ui& ui, const PhoneStripContext& ctx);

// A spinner, "Asking {name} for its screen", and when the phone's owner must
// allow it, a word about that.
void screen_wait_line(Ui& ui, const std::string& name, bool must_allow);

}  // namespace sk::ui
