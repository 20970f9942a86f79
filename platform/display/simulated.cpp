#include "platform/display/simulated.h"

#include <cstring>

namespace sk::display {
namespace {

std::uint32_t get32(std::span<const std::uint8_t> in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(in[at + std::size_t(i)]) << (8 * i);
  return v;
}

std::size_t put(std::span<std::uint8_t> out, const void* v, std::size_t n) {
  if (out.size() < n) return 0;
  std::memcpy(out.data(), v, n);
  return n;
}

class SimHandle final : public DriverHandle {
 public:
  explicit SimHandle(std::shared_ptr<SimulatedDriver> d) : d_(std::move(d)) {}
  Result<std::size_t> ioctl(std::uint32_t code, std::span<const std::uint8_t> in,
                            std::span<std::uint8_t> out) override {
    return d_->handle_request(code, in, out);
  }

 private:
  std::shared_ptr<SimulatedDriver> d_;
};

std::string device_name(std::uint32_t id) { return "\\\\.\\DISPLAY" + std::to_string(100 + id); }

}  // namespace

std::vector<SimulatedDriver::Request> SimulatedDriver::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}
std::map<std::uint32_t, SimulatedDriver::Screen> SimulatedDriver::screens() const {
  std::lock_guard lock(mu_);
  return screens_;
}
std::vector<std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>>
SimulatedDriver::size_changes() const {
  std::lock_guard lock(mu_);
  return changes_;
}
void SimulatedDriver::set_options(SimulatedDriverOptions o) {
  std::lock_guard lock(mu_);
  o_ = std::move(o);
}
void SimulatedDriver::show_screen_as(std::uint32_t id, std::uint32_t w, std::uint32_t h) {
  std::lock_guard lock(mu_);
  if (auto it = screens_.find(id); it != screens_.end()) {
    it->second.shown_w = w;
    it->second.shown_h = h;
  }
}

std::optional<std::string> SimulatedDriver::first_interface_path() {
  std::lock_guard lock(mu_);
  if (!o_.present) return std::nullopt;
  return std::string("\\\\?\\ROOT#DISPLAY#0000#{10216ca4-f11a-464b-9e39-7a921aa7eb95}");
}

Result<std::unique_ptr<DriverHandle>> SimulatedDriver::open(const std::string&) {
  {
    std::lock_guard lock(mu_);
    if (!o_.opens) return Error("The system cannot find the file specified. (error 2)");
  }
  return std::unique_ptr<DriverHandle>(std::make_unique<SimHandle>(shared_from_this()));
}

Result<std::size_t> SimulatedDriver::handle_request(std::uint32_t code,
                                                    std::span<const std::uint8_t> in,
                                                    std::span<std::uint8_t> out) {
  std::lock_guard lock(mu_);
  requests_.push_back({code, {in.begin(), in.end()}});
  const Error refused("The device does not recognize the command. (error 22)");
  switch (code) {
    case kIoctlProtocol: {
      if (!o_.answers) return refused;
      std::uint8_t reply[8] = {};
      std::memcpy(reply, &o_.protocol, 4);
      return put(out, reply, std::min<std::size_t>(o_.protocol_reply, 8));
    }
    case kIoctlVersion:
      if (!o_.running_version) return refused;
      return put(out, &*o_.running_version, 8);
    case kIoctlAddScreen: {
      if (in.size() != 140) return refused;
      Screen s;
      s.width = s.shown_w = get32(in, 0);
      s.height = s.shown_h = get32(in, 4);
      s.edid.assign(in.begin() + 12, in.end());
      s.added = std::chrono::steady_clock::now();
      const std::uint32_t id = next_id_++;
      screens_[id] = s;
      std::uint8_t reply[16] = {};
      std::memcpy(reply, &id, 4);
      return put(out, reply, std::min<std::size_t>(o_.add_reply, 16));
    }
    case kIoctlRemoveScreen:
      if (in.size() != 4 || o_.refuse_remove) return refused;
      screens_.erase(get32(in, 0));
      return std::size_t(0);
    case kIoctlSetMode: {
      if (in.size() != 16) return refused;
      auto it = screens_.find(get32(in, 0));
      if (it == screens_.end()) return refused;
      it->second.width = get32(in, 4);
      it->second.height = get32(in, 8);
      return std::size_t(0);
    }
    default:
      return refused;
  }
}

Result<std::vector<DisplayDevice>> SimulatedDriver::display_devices() {
  std::lock_guard lock(mu_);
  if (o_.devices_fail) return Error("Access is denied. (error 5)");
  return o_.devices;
}

Result<std::vector<DisplayPath>> SimulatedDriver::display_paths() {
  std::lock_guard lock(mu_);
  std::vector<DisplayPath> out;
  const auto now = std::chrono::steady_clock::now();
  std::int32_t x = 1920;
  for (const auto& [id, s] : screens_) {
    if (o_.never_listed || now - s.added < o_.list_after) continue;
    DisplayPath p;
    p.manufacturer = std::uint16_t(s.edid[8] | (s.edid[9] << 8));
    p.product_code = std::uint16_t(s.edid[10] | (s.edid[11] << 8));
    p.stored_edid = s.edid;
    p.rect = {x, 0, std::int32_t(s.shown_w), std::int32_t(s.shown_h)};
    p.device_name = device_name(id);
    x += std::int32_t(s.shown_w);
    out.push_back(std::move(p));
  }
  return out;
}

int SimulatedDriver::change_display_size(const std::string& name, std::uint32_t w, std::uint32_t h) {
  std::lock_guard lock(mu_);
  changes_.push_back({name, {w, h}});
  if (o_.size_change_answer != 0) return o_.size_change_answer;
  for (auto& [id, s] : screens_)
    if (device_name(id) == name) {
      s.shown_w = w;
      s.shown_h = h;
    }
  return 0;
}

}  // namespace sk::display
