#include "platform/x11/power.h"

#include <systemd/sd-bus.h>

#include <cmath>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "core/base/log.h"

namespace sk::x11 {

namespace {

constexpr const char* kTarget = "skerrivale_platform::x11";
constexpr const char* kService = "org.freedesktop.UPower";
constexpr const char* kDeviceIface = "org.freedesktop.UPower.Device";
// The housekeeping tick waits for the answer: a UPower that hangs costs it this much a call.
constexpr std::uint64_t kCallTimeoutUs = 1'000'000;

constexpr std::uint32_t kKindBattery = 2;
constexpr std::uint32_t kStateCharging = 1;

std::string failure(int r, const sd_bus_error& e) {
  if (e.message) return e.message;
  return std::strerror(r < 0 ? -r : r);
}

// What the display device says of itself; other properties are passed over.
struct Device {
  std::uint32_t kind = 0;
  int present = 0;
  double percentage = 0;
  std::uint32_t state = 0;
};

// One variant's value when it holds the basic type expected, else skipped.
template <typename T>
int read_variant(sd_bus_message* m, char type, T* out) {
  const char contents[2] = {type, '\0'};
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents);
  if (r == -ENXIO) return sd_bus_message_skip(m, "v");
  if (r < 0) return r;
  r = sd_bus_message_read_basic(m, type, out);
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

int read_device(sd_bus_message* m, Device& d) {
  int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
    const char* key = nullptr;
    r = sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &key);
    if (r < 0) return r;
    const std::string_view name = key;
    if (name == "Type") r = read_variant(m, SD_BUS_TYPE_UINT32, &d.kind);
    else if (name == "IsPresent") r = read_variant(m, SD_BUS_TYPE_BOOLEAN, &d.present);
    else if (name == "Percentage") r = read_variant(m, SD_BUS_TYPE_DOUBLE, &d.percentage);
    else if (name == "State") r = read_variant(m, SD_BUS_TYPE_UINT32, &d.state);
    else r = sd_bus_message_skip(m, "v");
    if (r < 0) return r;
    r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

PowerStatus status_of(const Device& d) {
  if (d.kind != kKindBattery || !d.present || !std::isfinite(d.percentage)) return {0, 2};
  const double percent = std::round(std::fmin(std::fmax(d.percentage, 0.0), 100.0));
  return {static_cast<std::uint8_t>(percent), static_cast<std::uint8_t>(d.state == kStateCharging ? 1 : 0)};
}

}  // namespace

Battery::~Battery() {
  if (bus_) sd_bus_flush_close_unref(bus_);
}

void Battery::unavailable(const std::string& why) {
  if (told_) return;
  told_ = true;
  log::debug(kTarget, "no battery reading from UPower: {}", why);
}

bool Battery::connect() {
  if (bus_ && sd_bus_is_open(bus_) > 0) return true;
  if (bus_) bus_ = sd_bus_flush_close_unref(bus_);
  int r = 0;
  if (address_.empty()) {
    r = sd_bus_open_system(&bus_);
  } else {
    r = sd_bus_new(&bus_);
    if (r >= 0) r = sd_bus_set_address(bus_, address_.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
    if (r >= 0) r = sd_bus_start(bus_);
  }
  if (r < 0) {
    if (bus_) bus_ = sd_bus_flush_close_unref(bus_);
    unavailable(fmt::format("no system bus: {}", std::strerror(-r)));
    return false;
  }
  sd_bus_set_method_call_timeout(bus_, kCallTimeoutUs);
  return true;
}

PowerStatus Battery::read() {
  std::lock_guard lock(mu_);
  if (!connect()) return {0, 2};
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = 0;
  if (device_.empty()) {
    r = sd_bus_call_method(bus_, kService, "/org/freedesktop/UPower", kService, "GetDisplayDevice", &err, &reply,
                           "");
    const char* p = nullptr;
    if (r >= 0) r = sd_bus_message_read_basic(reply, SD_BUS_TYPE_OBJECT_PATH, &p);
    if (r >= 0) device_ = p;
    reply = sd_bus_message_unref(reply);
  }
  Device device;
  if (r >= 0) {
    r = sd_bus_call_method(bus_, kService, device_.c_str(), "org.freedesktop.DBus.Properties", "GetAll", &err,
                           &reply, "s", kDeviceIface);
    if (r >= 0) r = read_device(reply, device);
    reply = sd_bus_message_unref(reply);
  }
  if (r < 0) {
    device_.clear();  // a UPower started again is asked afresh
    unavailable(failure(r, err));
    sd_bus_error_free(&err);
    return {0, 2};
  }
  told_ = false;
  return status_of(device);
}

}  // namespace sk::x11
