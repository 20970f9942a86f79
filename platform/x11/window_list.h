#pragma once
// This desktop's windows as its window manager lists them (the EWMH client list):
// each client's names, state and icon, the window in front, and asking the manager
// to bring one forward. A desktop whose manager keeps no client list has none.

#include <cstdint>

#include "platform/api/platform.h"
#include "platform/x11/display.h"

namespace sk::x11 {

// Whether the root window carries the manager's client list.
bool has_client_list(Display* d);

// The manager's clients in its order, at most 200, with their icons; empty without
// a client list. Nothing is reported: what cannot be read stays empty or absent.
WindowListing list_windows(Display* d);

enum class Activation : std::uint8_t { Asked, NoClientList, NotAClient };
// Asks the manager to make one of its clients the active window, as a pager does.
Activation ask_to_activate(Display* d, std::uint64_t id);

}  // namespace sk::x11
