#pragma once
// Small shared answers of the screen features: why a screen cannot be watched or
// asked for, which local monitor matches an announced size, one screen out of a
// record, the streams a route change moves, and the computers that can extend.

#include <cstdint>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/device/device_info.h"
#include "core/status/parts.h"
#include "core/video/streams.h"

namespace sk::ui {
// The given text; else "That computer is not connected." without a record; else the
// record, which refuses nothing.
std::variant<std::string, DeviceInfo> not_connected_error(std::optional<std::string> text,
                                                          std::optional<DeviceInfo> device);
}  // namespace sk::ui

namespace sk::runtime {

struct ScreenRefusals {
  std::optional<std::string> watch;   // why its screen cannot be watched from here
  std::optional<std::string> extend;  // why it cannot be asked for a new screen
};
ScreenRefusals screen_refusal_text(const ui::Readiness& decode, const DeviceInfo* device, const ui::Link* link);
struct Runtime;
// The same for `peer` as the runtime sees it now: its link and this computer's decoding.
ScreenRefusals screen_refusals_for(Runtime& rt, const std::string& peer, const std::optional<DeviceInfo>& device);

// (name, id) of every computer in `ids` that can make a new screen, in id order.
std::vector<std::pair<std::string, std::string>> extending_peers_in(const std::map<std::string, DeviceInfo>& devices,
                                                                    const std::set<std::string>& ids);

namespace driven {
// The monitor whose pixel size lies within 2 of the target's, skipping `skip`; among
// several, the first that holds the point.
std::optional<Monitor> find_matching_monitor(const std::vector<Monitor>& monitors, const std::vector<RawRect>& skip,
                                             std::int32_t x, std::int32_t y, std::uint32_t width,
                                             std::uint32_t height);
}  // namespace driven

// The screens of a computer that indexes name: its monitors, or its shared screens
// when it announces no monitors.
inline const std::vector<Monitor>& screen_list(const DeviceInfo& device) {
  return device.monitors.empty() ? device.shared_screens : device.monitors;
}

namespace extend {
// The screen at that place of `monitors`, or of `shared_screens` when it has none.
std::optional<Monitor> copy_screen_entry(std::uint32_t position, DeviceInfo device);
}  // namespace extend

namespace mirroring {
struct Replan {
  std::string watcher;
  std::uint32_t screen = 0;
  video::RouteChoice change;  // a refusal text stops the stream; a route restarts it on that route
};
// The watcher's streams whose route the new plans change, in the table's order.
std::vector<Replan> streams_to_replan(const video::ScreenStreams& streams, const std::string& watcher,
                                      const std::map<std::uint32_t, video::RouteChoice>& plans);
}  // namespace mirroring

}  // namespace sk::runtime
