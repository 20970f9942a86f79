// The computers the settings offer to choose from, and what the routing of
// this computer's internet traffic comes to.

#include "app/gui/settings_sections.h"

namespace sk::ui {

namespace sharing {

// Offers known computers that are paired, leaving out this one and Android devices. Those not
// connected stay in the list, with the flag telling them apart.
std::vector<PeerChoice> forward_peer_choices(const View& v, const Config& settings) {
  std::vector<PeerChoice> out;
  for (const auto& [id, info] : v.engine.known) {
    if (id == v.engine.local.id || !settings.paired.contains(id) || info.platform == "Android") continue;
    out.push_back({id, info.name, v.status.connected.contains(id)});
  }
  return out;
}

std::vector<PeerChoice> peer_choices(const View& v, const std::optional<std::string>& internet_via) {
  std::vector<PeerChoice> out;
  for (const auto& [id, info] : v.engine.known) {
    // The computer already chosen stays listed even after it stops sharing, so the current choice
    // does not vanish. With nothing chosen, the comparison is false for every id.
    if (id == v.engine.local.id || !(info.shares_internet || internet_via == id)) continue;
    out.push_back({id, info.name, v.status.connected.contains(id)});
  }
  return out;
}

// The first matching reason wins: an error hides a lost connection, which hides a peer that
// stopped sharing. A connected computer with no entry in `peers` counts as working.
RouteState routing_state(const Routing& r, const View& v) {
  if (r.error) return route::Error{*r.error};
  if (!v.status.connected.contains(r.via)) return route::NotConnected{};
  if (auto it = v.engine.peers.find(r.via); it != v.engine.peers.end() && !it->second.shares_internet)
    return route::NotSharing{};
  return route::Working{};
}

}  // namespace sharing

std::vector<std::string> new_screen_names(const View& v) {
  std::vector<std::string> out;
  for (const auto& [id, made] : v.status.extended) {
    // Screens already made are passed over; only those still to be made are named.
    if (made) continue;
    auto it = v.engine.peers.find(id);
    out.push_back(it != v.engine.peers.end() ? it->second.name : std::string("a phone"));
  }
  return out;
}

}  // namespace sk::ui
