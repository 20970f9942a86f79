/*
 * Answers two desktop portal interfaces over D-Bus from a thread of its own, so a program under
 * test can read a colour scheme and open a file chooser with no desktop present. start registers
 * the objects and the bus name, then launches serve, which dispatches incoming calls to the static
 * handlers. The test's thread changes what they answer through turn and pick. Both sides meet
 * under mu_, which serve holds while it dispatches, so the handlers read shared state without
 * locking.
 */
#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/portal_stand_in.h"
#include "tests/e2e/journeys/session_bus.h"

#include <poll.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace sk::e2e {
namespace {

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kChooser = "org.freedesktop.portal.FileChooser";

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
  // Only answered reads count; a refused namespace or key has returned by now.
  ++p->reads_;
  // Null at first, so the unref below is harmless if creating the reply fails.
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'v', "v");
  // With the container opened above, the value goes out as a variant holding a variant holding a
  // uint32.
  if (r >= 0) r = sd_bus_message_append(reply, "v", "u", p->scheme_);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r < 0 ? r : 1;
}

// OpenFile hands back a request object at once; the person's choice comes later as
// that request's Response: 0 and the files' addresses, or 1 when cancelled. Runs with
// mu_ held, inside serve.
int PortalStandIn::on_open_file(sd_bus_message* m, void* self, sd_bus_error* err) {
  auto* p = static_cast<PortalStandIn*>(self);
  const char* parent = nullptr;
  const char* title = nullptr;
  if (sd_bus_message_read(m, "ss", &parent, &title) < 0 || !title)
    return sd_bus_error_set(err, SD_BUS_ERROR_INVALID_ARGS, "a parent window and a title");
  p->titles_.emplace_back(title);
  // Numbered so each request has its own path: the first ends in r1, the next in r2.
  const std::string request = std::string(kPath) + "/request/journey/r" + std::to_string(++p->requests_);
  // The reply goes out before the signal, so the caller learns the request's path ahead of its
  // Response.
  int r = sd_bus_reply_method_return(m, "o", request.c_str());
  if (r < 0) return r;
  sd_bus_message* answer = nullptr;
  r = sd_bus_message_new_signal(p->bus_, &answer, request.c_str(), "org.freedesktop.portal.Request", "Response");
  if (r >= 0) r = sd_bus_message_append(answer, "u", p->picked_.empty() ? 1u : 0u);
  if (r >= 0) r = sd_bus_message_open_container(answer, 'a', "{sv}");
  // With nothing picked the results stay an empty dictionary, sent with code 1.
  if (r >= 0 && !p->picked_.empty()) {
    r = sd_bus_message_open_container(answer, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(answer, "s", "uris");
    if (r >= 0) r = sd_bus_message_open_container(answer, 'v', "as");
    if (r >= 0) r = sd_bus_message_open_container(answer, 'a', "s");
    for (const std::string& path : p->picked_) {
      if (r < 0) break;
      // Spaces and the like go percent-encoded, as in any file address.
      std::string uri = "file://";
      for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
          uri.push_back(char(c));
        } else {
          // Three characters, such as %20, and the terminator.
          char hex[4];
          std::snprintf(hex, sizeof hex, "%%%02X", c);
          uri += hex;
        }
      }
      r = sd_bus_message_append(answer, "s", uri.c_str());
    }
    // Closes from the inside out: the string array, the variant, the dictionary entry.
    if (r >= 0) r = sd_bus_message_close_container(answer);
    if (r >= 0) r = sd_bus_message_close_container(answer);
    if (r >= 0) r = sd_bus_message_close_container(answer);
  }
  if (r >= 0) r = sd_bus_message_close_container(answer);
  if (r >= 0) r = sd_bus_send(p->bus_, answer, nullptr);
  sd_bus_message_unref(answer);
  return r < 0 ? r : 1;
}

void PortalStandIn::pick(std::vector<std::string> paths) {
  std::lock_guard lock(mu_);
  // The list stays in force for later choosers until another call replaces it.
  picked_ = std::move(paths);
}

std::vector<std::string> PortalStandIn::choosers() {
  std::lock_guard lock(mu_);
  return titles_;
}

PortalStandIn::~PortalStandIn() {
  stop_ = true;
  // The thread must end before the bus is closed, since serve uses it. It is not joinable if start
  // never got as far as launching it.
  if (thread_.joinable()) thread_.join();
  if (bus_) sd_bus_flush_close_unref(bus_);
}

std::string PortalStandIn::start(Journey& j, std::uint32_t scheme) {
  if (auto why = own_session_bus(j, "portal", address_, bus_); !why.empty()) return why;
  // Static because sd-bus keeps a pointer to the table rather than a copy.
  static const sd_bus_vtable settings[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Read", "ss", "v", PortalStandIn::on_read, 0),
      SD_BUS_SIGNAL("SettingChanged", "ssv", 0),
      SD_BUS_VTABLE_END,
  };
  static const sd_bus_vtable chooser[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("OpenFile", "ssa{sv}", "o", PortalStandIn::on_open_file, 0),
      SD_BUS_VTABLE_END,
  };
  scheme_ = scheme;
  if (sd_bus_add_object_vtable(bus_, nullptr, kPath, kSettings, settings, this) < 0 ||
      sd_bus_add_object_vtable(bus_, nullptr, kPath, kChooser, chooser, this) < 0 ||
      sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0) < 0)
    return "the portal could not take its name on the journey's bus";
  // Launched last, so everything above can touch the bus and scheme_ without the lock.
  thread_ = std::thread([this] { serve(); });
  return {};
}

void PortalStandIn::turn(std::uint32_t scheme) {
  std::lock_guard lock(mu_);
  scheme_ = scheme;
  // Only a flag: serve sends the signal, and two turns before its next pass give one signal with
  // the later scheme.
  announce_ = true;
}

void PortalStandIn::serve() {
  while (!stop_) {
    int fd = -1;
    short events = 0;
    {
      std::lock_guard lock(mu_);
      // Runs until no work is left, calling the handlers from here.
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
    // Waits without the lock so that turn and pick can get in. Neither they nor stop_ wake the
    // poll, so the 50 ms limit bounds how long they go unnoticed.
    poll(&p, 1, 50);
  }
}

}  // namespace sk::e2e
