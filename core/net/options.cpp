#include "core/net/options.h"

namespace sk::net {

EndpointOptions make_endpoint_options(std::array<std::uint8_t, 32> secret_key, DeviceInfo device) {
  EndpointOptions o;
  o.secret_key = secret_key;
  o.paired = std::make_shared<Locked<PairedMap>>();
  o.blocked = std::make_shared<Locked<TextSet>>();
  o.device = std::make_shared<Locked<DeviceInfo>>(std::move(device));
  return o;
}

DeviceInfo copy_device(const Locked<DeviceInfo>& device) { return device.copy(); }

bool is_paired(const Locked<PairedMap>& paired, const std::string& id) {
  return paired.read([&](const PairedMap& m) { return m.count(id) != 0; });
}

bool is_blocked(const Locked<TextSet>& blocked, const std::string& id) {
  return blocked.read([&](const TextSet& s) { return s.count(id) != 0; });
}

}  // namespace sk::net
