// Names of computers, trust, the last-sent table and notifications.

#include "app/runtime/runtime.h"
#include "app/runtime/features.h"

#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/config/store.h"

namespace sk::runtime {

std::optional<std::string> known_peer_name(Runtime& rt, const std::string& id) {
  std::lock_guard lock(rt.engine_mu);
  if (auto it = rt.engine.peers.find(id); it != rt.engine.peers.end()) return it->second.name;
  if (auto it = rt.engine.known.find(id); it != rt.engine.known.end()) return it->second.name;
  return std::nullopt;
}

std::string peer_display_name(Runtime& rt, const std::string& id) {
  return known_peer_name(rt, id).value_or(std::string(identity::short_id(id)));
}

std::string own_display_name(Runtime& rt) {
  auto [id, name] = rt.local_device->read([](const DeviceInfo& d) { return std::pair(d.id, d.name); });
  return name.empty() ? std::string(identity::short_id(id)) : name;
}

bool is_trusted_peer(Runtime& rt, const std::string& id) { return net::is_paired(*rt.shared_paired, id); }

bool note_last_sent(Runtime& rt, const std::string& id, std::size_t slot, std::string text) {
  std::lock_guard lock(rt.last_sent_mu);
  auto& entry = rt.last_sent[id];
  auto& s = entry.at(slot);
  if (s && *s == text) return false;
  s = std::move(text);
  return true;
}

void show_notification(Runtime& rt, const std::string& tag, const std::string& text) {
  {
    std::lock_guard lock(rt.config_mu);
    if (!rt.config.announce_computers) return;
  }
  {
    std::lock_guard lock(rt.front_mu);
    if (rt.window_front_at) {
      Instant now = rt.clock->now();
      if (now < *rt.window_front_at || now - *rt.window_front_at < std::chrono::seconds(40)) return;
    }
  }
  if (rt.platform) rt.platform->show_notification(tag, "Skerrivale", text, std::nullopt);
}

Status save_settings(Runtime& rt) {
  StampedConfig copy;
  {
    std::lock_guard lock(rt.config_mu);
    copy = config::clone_config(rt.config);
  }
  return save_stamped_settings(rt, copy);
}

}  // namespace sk::runtime
