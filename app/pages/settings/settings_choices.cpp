// The computers the settings offer to choose from, and what the routing of
// this computer's internet traffic comes to.

#include "app/pages/settings/settings_sections.h"

namespace sk::ui {

namespace sharing {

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
    if (id == v.engine.local.id || !(info.shares_internet || internet_via == id)) continue;
    out.push_back({id, info.name, v.status.connected.contains(id)});
  }
  return out;
}

}  // namespace sharing

}  // namespace sk::ui
