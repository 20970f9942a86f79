#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/portal_stand_in.h"
#include "tests/e2e/journeys/session_bus.h"

#include <poll.h>

#include <cstring>
#include <utility>

namespace sk::e2e {
namespace {

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

}  // namespace

// Read wraps the value in a variant of its own, as the portal's Read does.
int PortalStandIn::on_read(sd_bus_message* m, void* self, sd_bus_error* err) {
  auto* p = static_cast<PortalStandIn*>(self);
  const char* ns = nullptr;
  const char* key = nullptr;
  if (sd_bus_message_read(m, "ss", &ns, &key) < 0 || !ns || !key)
    return sd_bus_error_set(err, SD_BUS_ERROR_INVALID_ARGS, "a namespace and a key");
  if (std::strcmp(ns, "org.freedesktop.appearance") != 0 || std::strcmp(key, "color-scheme") != 0)
    return sd_bus_error_set(err, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
  ++p->reads_;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'v', "v");
  if (r >= 0) r = sd_bus_message_append(reply, "v", "u", p->scheme_);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r < 0 ? r : 1;
}

PortalStandIn::~PortalStandIn() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (bus_) sd_bus_flush_close_unref(bus_);
}

std::string PortalStandIn::start(Journey& j, std::uint32_t scheme) {
  if (auto why = own_session_bus(j, "portal", address_, bus_); !why.empty()) return why;
  static const sd_bus_vtable settings[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Read", "ss", "v", PortalStandIn::on_read, 0),
      SD_BUS_SIGNAL("SettingChanged", "ssv", 0),
      SD_BUS_VTABLE_END,
  };
  scheme_ = scheme;
  if (sd_bus_add_object_vtable(bus_, nullptr, kPath, kSettings, settings, this) < 0 ||
      sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0) < 0)
    return "the portal could not take its name on the journey's bus";
  thread_ = std::thread([this] { serve(); });
  return {};
}

void PortalStandIn::turn(std::uint32_t scheme) {
  std::lock_guard lock(mu_);
  scheme_ = scheme;
  announce_ = true;
}

void PortalStandIn::serve() {
  while (!stop_) {
    int fd = -1;
    short events = 0;
    {
      std::lock_guard lock(mu_);
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      if (std::exchange(announce_, false))
        sd_bus_emit_signal(bus_, kPath, kSettings, "SettingChanged", "ssv", "org.freedesktop.appearance",
                           "color-scheme", "u", scheme_);
      sd_bus_flush(bus_);
      fd = sd_bus_get_fd(bus_);
      events = short(sd_bus_get_events(bus_));
    }
    pollfd p{fd, events, 0};
    poll(&p, 1, 50);
  }
}

}  // namespace sk::e2e
