// The Windows platform object's display driver: the portable rules of the driver,
// its screens and its setup over Windows' own device, display and certificate calls.

#include "platform/windows/windows_platform.h"

#include "core/base/log.h"
#include "platform/display/driver_win32.h"
#include "platform/display/screens.h"
#include "platform/windows/base/helpers_win32.h"

namespace sk::windows {

namespace {

constexpr std::string_view kTarget = "skerrivale_platform::windows";

display::WindowsDriverSetup driver_setup() {
  return display::WindowsDriverSetup([](std::string_view title, const Error& e) { show_message_box(title, e); });
}

}  // namespace

std::optional<std::string> WindowsPlatform::display_driver_status_text() {
  display::WindowsDriverSystem system;
  return display::display_driver_status_text(system, display::driver_dir());
}

// Made at the plan's size: the largest size is not read here.
Result<std::shared_ptr<VirtualDisplayHandle>> WindowsPlatform::start_virtual_display(
    std::string_view name, std::string_view key, const video::ExtendPlan& plan, std::uint32_t) {
  return display::start_virtual_display(std::make_shared<display::WindowsDriverSystem>(), name, key, plan);
}

std::shared_ptr<const video::DriverOffer> WindowsPlatform::check_display_driver() {
  display::WindowsDriverSystem system;
  auto offer = display::check_display_driver(system, display::driver_dir());
  if (!offer) return nullptr;
  return std::make_shared<const video::DriverOffer>(*offer);
}

Result<void> WindowsPlatform::install_display_driver() {
  auto setup = driver_setup();
  return display::install_display_driver(setup);
}

Result<void> WindowsPlatform::remove_display_driver() {
  auto setup = driver_setup();
  return display::remove_display_driver(setup);
}

bool WindowsPlatform::has_display_driver() {
  display::WindowsDriverSystem system;
  auto found = display::list_driver_devices(system);
  if (!found) {
    log::warn(kTarget, "could not look for the display driver: {}", found.error());
    return false;
  }
  return *found;
}

}  // namespace sk::windows
