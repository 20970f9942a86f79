#pragma once
// A program's Notify call to the desktop's notification service, read as the service
// reads it: the notification services that tests stand up share it.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

namespace sk::testing {

struct NotifyCall {
  std::string app;
  std::uint32_t replaces = 0;
  std::string summary;
  std::string body;
};

// The call's arguments into `out`; a negative errno when they are not Notify's.
inline int read_notify(sd_bus_message* m, NotifyCall& out) {
  const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  std::int32_t expire = 0;
  int r = sd_bus_message_read(m, "susss", &app, &out.replaces, &icon, &summary, &body);
  if (r >= 0) r = sd_bus_message_skip(m, "asa{sv}");
  if (r >= 0) r = sd_bus_message_read(m, "i", &expire);
  if (r < 0) return r;
  out.app = app;
  out.summary = summary;
  out.body = body;
  return r;
}

}  // namespace sk::testing
