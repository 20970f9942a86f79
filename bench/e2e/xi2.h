#pragma once
// XInput 2 for the bench and the bare forwarder: one selection on the root window,
// and the generic events of it read as they come. Include after the project's headers:
// Xlib's macros would break them.

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <initializer_list>

namespace sk::e2e {

// The extension's opcode once `events` are selected on the root for the master
// devices, or -1 when the display has no XInput 2.
inline int select_xi2(::Display* d, std::initializer_list<int> events) {
  int opcode = 0, first_event = 0, first_error = 0;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &first_event, &first_error)) return -1;
  int major = 2, minor = 2;
  if (XIQueryVersion(d, &major, &minor) != Success) return -1;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  for (int e : events) XISetMask(bits, e);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
  XSync(d, False);
  return opcode;
}

// Adds the raw deltas of axes 0 and 1 where the event has them.
inline void raw_delta(const XIRawEvent& e, double& dx, double& dy) {
  const double* v = e.raw_values;
  for (int axis = 0; axis < e.valuators.mask_len * 8 && axis < 2; ++axis) {
    if (!XIMaskIsSet(e.valuators.mask, axis)) continue;
    (axis == 0 ? dx : dy) += *v++;
  }
}

// The next event of the extension already read from the connection, its data
// fetched, or false when none is queued. The caller frees it with XFreeEventData.
inline bool next_xi2(::Display* d, int opcode, XGenericEventCookie& out) {
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode) continue;
    out = e.xcookie;
    if (XGetEventData(d, &out)) return true;
  }
  return false;
}

}  // namespace sk::e2e
