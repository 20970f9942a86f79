#pragma once
// Small blocks the settings pages embed; they keep no state.

#include <cstdint>

#include "app/ipc/handle.h"
#include "app/ui/ui.h"
#include "core/json/value.h"

namespace sk::ui {

// A small "Clear": sets the flag when clicked (the page sends the request).
void history_clear_button(Ui& ui, bool& clear);
// "2 phones use the cable by themselves when plugged in" and a "Forget" that
// sends ForgetCablePhones at once. The page leaves the row out for 0.
void cable_phones_row(Ui& ui, std::uint64_t phones, core::CoreHandle& core);
// A made-up computer's monitor: {"name":"","rect":{"x":0,"y":0,"w":w,"h":h},"primary":true}.
json::Content demo_monitors_json(std::uint32_t width, std::uint32_t height);

}  // namespace sk::ui
