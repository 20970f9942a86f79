#include "app/main/driver_task.h"

#include "core/base/log.h"
#include "platform/display/setup.h"
#ifdef _WIN32
#include "platform/display/driver_win32.h"
#endif

namespace sk::main {

int change_display_driver(bool install, const DriverBox& box) {
#ifdef _WIN32
  display::WindowsDriverSetup setup(box);
#else
  display::UnavailableDriverSetup setup(box);
  // Only Windows has a driver of ours; looking for its files here would only report them missing.
  if (install) {
    Error none("Skerrivale has no display driver for this system");
    log::error("skerrivale", "the display driver was not installed: {}", none);
    box("The display driver could not be installed", none);
    return 1;
  }
#endif
  auto r = install ? display::install_display_driver(setup) : display::remove_display_driver(setup);
  const char* what = install ? "installed" : "removed";
  if (r) {
    log::info("skerrivale", "the display driver is {}", what);
    return 0;
  }
  log::error("skerrivale", "the display driver was not {}: {}", what, r.error());
  return 1;
}

}  // namespace sk::main
