#pragma once
// Virtual screens: made by the display driver at a plan's pixel size with an
// EDID of their own, found again in the display configuration by that EDID,
// switched to their size by short-lived workers, turned, and taken away when
// their handle goes.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/api/platform.h"
#include "platform/display/driver.h"
#include "platform/edid/edid.h"

namespace sk::display {

struct FoundMonitor {
  RawRect rect;
  std::string device_name;
};
std::optional<FoundMonitor> find_virtual_monitor(DriverSystem& system, const edid::Block& edid,
                                                 std::string_view name);

bool plan_valid(const video::ExtendPlan& plan);

Result<std::shared_ptr<VirtualDisplayHandle>> start_virtual_display(
    std::shared_ptr<DriverSystem> system, std::string_view name, std::string_view key,
    const video::ExtendPlan& plan);

}  // namespace sk::display
