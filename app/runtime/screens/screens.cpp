/*
 * Works out the plain-language answers the screen features share, from device records, link state
 * and stream tables passed in. Refusal texts come from a fixed order of checks: this computer's
 * own decoding, then whether the peer has a record, then what the peer offers, then the route to
 * it. Only screen_refusals_for touches the runtime; it copies what it needs under view_mu and
 * leaves the reasoning to screen_refusal_text. The other functions search or compare their
 * arguments without changing them.
 */
#include "app/runtime/screens/screens.h"

#include "app/runtime/runtime.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace sk::ui {

// The text is tested first, so it wins whether or not a record is present.
std::variant<std::string, DeviceInfo> not_connected_error(std::optional<std::string> text,
                                                          std::optional<DeviceInfo> device) {
  if (text) return std::move(*text);
  if (!device) return std::string("That computer is not connected.");
  return std::move(*device);
}

}  // namespace sk::ui

namespace sk::runtime {

namespace {
// One wording for both screen_refusal_text and streams_to_replan, so an unknown route reads the
// same before a stream starts and when a running one is stopped.
constexpr const char* kStillWorking = "Still working out how this computer is reached.";
}

ScreenRefusals screen_refusal_text(const ui::Readiness& decode, const DeviceInfo* device, const ui::Link* link) {
  std::optional<std::string> own;
  if (auto* u = std::get_if<ui::capture::Unsupported>(&decode)) own = u->why;
  auto known = ui::not_connected_error(std::move(own), device ? std::optional<DeviceInfo>(*device) : std::nullopt);
  // A text here means neither action is possible, so it fills both answers. Past this line `known`
  // holds a record, which proves that `device` is not null.
  if (auto* why = std::get_if<std::string>(&known)) return {*why, *why};
  const DeviceInfo& d = *device;
  // Flags, not a copy of the optional: GCC -O2 wrongly warns that the copy may be read unset.
  const bool path_known = link && link->direct;
  // The route has three states: no link or an unset `direct` is unknown, true is direct, false is
  // relayed. Only a known false counts as relayed, so an unknown route never gets the relayed
  // wording.
  const bool relayed = path_known && !*link->direct;

  ScreenRefusals out;
  // A record without monitors is treated as a phone. It skips the `mirroring` check below, and
  // over a relay it is refused even if `mirrors_relayed` is set.
  const bool phone = d.monitors.empty();
  if (!phone && !d.mirroring) {
    out.watch = "That computer does not share its screen. Turn on screen sharing in its settings.";
  } else if (!path_known) {
    out.watch = kStillWorking;
  } else if (relayed) {
    if (phone) out.watch = "That phone only sends its screen over a direct connection.";
    else if (!d.mirrors_relayed) out.watch = "That computer only sends its screen over a direct connection.";
  }

  // Judged apart from `watch`: a computer that does not share its screen may still be able to make
  // a new one.
  if (!d.extending) out.extend = "That computer cannot make a new screen.";
  else if (!path_known) out.extend = kStillWorking;
  else if (relayed) out.extend = "A new screen needs a direct connection. This computer is reached through the meeting point.";
  return out;
}

ScreenRefusals screen_refusals_for(Runtime& rt, const std::string& peer, const std::optional<DeviceInfo>& device) {
  std::optional<ui::Link> link;
  ui::Readiness decode;
  {
    // Link and decoding state are copied under one lock, so both belong to the same moment; the
    // texts are built after it is released.
    std::lock_guard lock(rt.view_mu);
    if (auto it = rt.status.connected.find(peer); it != rt.status.connected.end()) link = it->second;
    decode = rt.status.screen_decode;
  }
  return screen_refusal_text(decode, device ? &*device : nullptr, link ? &*link : nullptr);
}

std::vector<std::pair<std::string, std::string>> extending_peers_in(const std::map<std::string, DeviceInfo>& devices,
                                                                    const std::set<std::string>& ids) {
  std::vector<std::pair<std::string, std::string>> out;
  // The order is that of the map's keys, while membership and the returned id use the record's own
  // id. An id without a record adds nothing.
  for (const auto& [id, d] : devices)
    if (d.extending && ids.count(d.id)) out.emplace_back(d.name, d.id);
  return out;
}

namespace driven {

std::optional<Monitor> find_matching_monitor(const std::vector<Monitor>& monitors, const std::vector<RawRect>& skip,
                                             std::int32_t x, std::int32_t y, std::uint32_t width,
                                             std::uint32_t height) {
  auto scale_of = [](const Monitor& m) {
    const double s = m.scale;
    // A zero, negative or non-finite scale counts as 1, which also keeps the division by the scale
    // further down valid.
    return std::isfinite(s) && s > 0 ? s : 1.0;
  };
  // For a 1280 wide monitor at scale 2, `have` is 2560: 2558 is off by 2 and matches, 2563 is off
  // by 3 and does not. Subtracting as double avoids unsigned wraparound.
  auto within_two = [](double have, std::uint32_t want) { return std::abs(std::round(have) - double(want)) <= 2; };
  std::vector<const Monitor*> candidates;
  for (const auto& m : monitors) {
    if (std::find(skip.begin(), skip.end(), m.rect) != skip.end()) continue;
    const double s = scale_of(m);
    if (within_two(m.rect.w * s, width) && within_two(m.rect.h * s, height)) candidates.push_back(&m);
  }
  if (candidates.empty()) return std::nullopt;
  auto holds = [](const RawRect& r, double px, double py) {
    // Right and bottom edges are exclusive, so x = 1920 belongs to the monitor starting there and
    // not to its left neighbour.
    return px >= r.x && px < double(r.x) + r.w && py >= r.y && py < double(r.y) + r.h;
  };
  if (candidates.size() > 1) {
    for (const Monitor* m : candidates) {
      const double s = scale_of(*m);
      // The point is tried both as given and divided by the scale, so it may be in the monitor's
      // own units or in pixels: at scale 2, x = 2000 also tests as 1000.
      if (holds(m->rect, x, y) || holds(m->rect, x / s, y / s)) return *m;
    }
  }
  // Reached with a single candidate, whose position is not checked, or when no candidate holds the
  // point.
  return *candidates.front();
}

}  // namespace driven

namespace extend {

std::optional<Monitor> copy_screen_entry(std::uint32_t position, DeviceInfo device) {
  const auto& list = screen_list(device);
  // Also covers a record with no screens at all, where even position 0 is out of range.
  if (position >= list.size()) return std::nullopt;
  return list[position];
}

}  // namespace extend

namespace mirroring {

// Only reports the changes; the stream table stays as it is. A stream whose planned route equals
// its present one is left out.
std::vector<Replan> streams_to_replan(const video::ScreenStreams& streams, const std::string& watcher,
                                      const std::map<std::uint32_t, video::RouteChoice>& plans) {
  std::vector<Replan> out;
  for (const auto& [key, entry] : streams.streams) {
    if (key.watcher != watcher) continue;
    auto it = plans.find(key.screen);
    // A screen without a plan is reported with a refusal rather than skipped, so its stream does
    // not go on over a route nobody has confirmed.
    if (it == plans.end()) {
      out.push_back({key.watcher, key.screen, std::string(kStillWorking)});
    } else if (auto* why = std::get_if<std::string>(&it->second)) {
      out.push_back({key.watcher, key.screen, *why});
    } else if (std::get<video::StreamRoute>(it->second) != entry.route) {
      out.push_back({key.watcher, key.screen, it->second});
    }
  }
  return out;
}

}  // namespace mirroring

}  // namespace sk::runtime
