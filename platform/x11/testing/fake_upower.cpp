#include "platform/x11/testing/fake_upower.h"

#include <cstring>
#include <string_view>

#include "platform/bluez/bus.h"

namespace sk::x11::testing {

namespace {

constexpr const char* kService = "org.freedesktop.UPower";
constexpr const char* kPath = "/org/freedesktop/UPower";
constexpr const char* kDevicePath = "/org/freedesktop/UPower/devices/DisplayDevice";
constexpr const char* kDeviceIface = "org.freedesktop.UPower.Device";

}  // namespace

struct FakeUPower::State {
  std::shared_ptr<bluez::Bus> bus;
  sd_bus_slot* slot = nullptr;
  std::optional<FakeBattery> battery;  // the bus thread's

  int all_properties(sd_bus_message* m) {
    const FakeBattery none{0, 0, 0, false};
    const FakeBattery& b = battery ? *battery : none;
    sd_bus_message* out = nullptr;
    int r = sd_bus_message_new_method_return(m, &out);
    if (r >= 0) r = sd_bus_message_open_container(out, SD_BUS_TYPE_ARRAY, "{sv}");
    const auto entry = [&](const char* key, const char* type, auto value) {
      if (r >= 0) r = sd_bus_message_append(out, "{sv}", key, type, value);
    };
    entry("NativePath", "s", "");
    entry("Type", "u", b.kind);
    entry("PowerSupply", "b", int(b.present));
    entry("Energy", "d", 31.5);
    entry("IsPresent", "b", int(b.present));
    entry("State", "u", b.state);
    entry("Percentage", "d", b.percentage);
    entry("IconName", "s", battery ? "battery-good-symbolic" : "battery-missing-symbolic");
    if (r >= 0) r = sd_bus_message_close_container(out);
    if (r >= 0) r = sd_bus_send(nullptr, out, nullptr);
    if (out) sd_bus_message_unref(out);
    return r < 0 ? r : 1;
  }

  int dispatch(sd_bus_message* m) {
    if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
    const std::string_view path = sd_bus_message_get_path(m);
    if (path == kPath && sd_bus_message_is_method_call(m, kService, "GetDisplayDevice"))
      return sd_bus_reply_method_return(m, "o", kDevicePath);
    if (path == kDevicePath && sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "GetAll")) {
      const char* iface = nullptr;
      if (sd_bus_message_read(m, "s", &iface) < 0 || std::strcmp(iface, kDeviceIface) != 0)
        return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.InvalidArgs", "No such interface");
      return all_properties(m);
    }
    return 0;
  }
};

namespace {
int dispatch_cb(sd_bus_message* m, void* userdata, sd_bus_error*) {
  return static_cast<FakeUPower::State*>(userdata)->dispatch(m);
}
}  // namespace

Result<std::unique_ptr<FakeUPower>> FakeUPower::start(const std::string& bus_address) {
  auto bus = bluez::Bus::open_address(bus_address, "fake-upower");
  if (!bus) return bus.error();
  std::unique_ptr<FakeUPower> fake(new FakeUPower());
  fake->state_ = std::make_shared<State>();
  State* st = fake->state_.get();
  st->bus = std::move(*bus);
  int r = 0;
  st->bus->run([&](sd_bus* b) {
    r = sd_bus_add_fallback(b, &st->slot, "/", dispatch_cb, st);
    if (r >= 0) r = sd_bus_request_name(b, kService, 0);
  });
  if (r < 0) return Error(bluez::bus_failure(r, nullptr)).wrap("owning org.freedesktop.UPower");
  return fake;
}

FakeUPower::~FakeUPower() {
  if (!state_) return;
  State* st = state_.get();
  if (!st->bus->run([st](sd_bus*) { st->slot = sd_bus_slot_unref(st->slot); })) st->slot = sd_bus_slot_unref(st->slot);
  st->bus->stop();
}

void FakeUPower::set(std::optional<FakeBattery> battery) {
  State* st = state_.get();
  st->bus->run([&](sd_bus*) { st->battery = battery; });
}

}  // namespace sk::x11::testing
