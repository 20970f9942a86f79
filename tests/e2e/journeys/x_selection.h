#pragma once
// What every owner of an X selection sends a paster that asked it for a target.
// Include after the project's headers: it brings Xlib.

#include <X11/Xlib.h>

namespace sk::e2e {

// Where the answer goes: the property asked for, or the target's own name, as old
// clients ask.
Atom answer_property(const XSelectionRequestEvent& req);
// Tells the paster its answer is in `property`, or that there is none (0).
void notify_paster(Display* d, const XSelectionRequestEvent& req, Atom property);

}  // namespace sk::e2e
