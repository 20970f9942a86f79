#pragma once
// Xlib connections for the X11 layer.

#include <memory>
#include <string>

#include "core/base/error.h"

// Xlib's own declaration; Xlib's headers stay out of ours (their macros clash).
typedef struct _XDisplay Display;

namespace sk::x11 {

struct DisplayCloser {
  void operator()(Display* d) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens a connection; an empty name means DISPLAY. Installs, once per process, an
// error handler that logs protocol errors (a refused grab, a window that has gone)
// instead of ending the process, one that ends it with exit code 1 and no static
// destruction when the display goes away (for every connection, the window's too),
// and makes Xlib safe for threads.
Result<DisplayPtr> open_display(const std::string& name);

}  // namespace sk::x11
