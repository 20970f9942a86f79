/*
 * Plays the desktop's side of a tray over D-Bus: one connection answers as the watcher that takes
 * an icon's registration, another reads and clicks that icon's menu. start() brings up the bus,
 * claims the watcher's name and only then starts the thread that serves it. A registration
 * arriving on that thread stores the icon's bus name under mu_, and menu() and pick() address
 * their calls to that name. menu() flattens the layout tree into a list, and pick() sends back the
 * id of an entry from it.
 */
#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/session_bus.h"
#include "tests/e2e/journeys/tray_stand_in.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace sk::e2e {
namespace {

constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuIface = "com.canonical.dbusmenu";

// dbusmenu doubles an underscore that is meant as itself.
std::string as_read(const char* label) {
  std::string out;
  // Consumes a doubled underscore as a pair, so "a__b" reads "a_b" while a single underscore
  // stays.
  for (const char* c = label; *c; ++c) {
    if (*c == '_' && c[1] == '_') ++c;
    out.push_back(*c);
  }
  return out;
}

// One layout node "(ia{sv}av)" and its children, depth first; separators left out.
bool read_node(sd_bus_message* m, std::vector<TrayStandIn::Entry>& out, const std::string& parent = {}) {
  if (sd_bus_message_enter_container(m, 'r', "ia{sv}av") <= 0) return false;
  TrayStandIn::Entry e;
  e.parent = parent;
  bool separator = false;
  // A message is read strictly in the order of its signature: id, then properties, then children.
  if (sd_bus_message_read(m, "i", &e.id) < 0 || sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return false;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    const std::string_view k = key ? key : "";
    if (k == "label") {
      const char* v = "";
      sd_bus_message_read(m, "v", "s", &v);
      // The string read belongs to the message, so the entry keeps a copy that outlives it.
      e.label = as_read(v);
    } else if (k == "enabled") {
      int v = 1;
      sd_bus_message_read(m, "v", "b", &v);
      e.enabled = v != 0;
    } else if (k == "children-display") {
      const char* v = "";
      sd_bus_message_read(m, "v", "s", &v);
      e.submenu = std::strcmp(v, "submenu") == 0;
    } else if (k == "type") {
      const char* v = "";
      sd_bus_message_read(m, "v", "s", &v);
      separator = std::strcmp(v, "separator") == 0;
    } else {
      // An unknown property's value still has to be consumed, or the dict entry could not be left.
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  // Id 0 is the root, which holds the menu and is no entry itself. Pushing before the children are
  // read puts a submenu ahead of what it contains.
  if (e.id != 0 && !separator) out.push_back(e);
  if (sd_bus_message_enter_container(m, 'a', "v") < 0) return false;
  while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
    if (!read_node(m, out, e.id != 0 ? e.label : std::string())) return false;
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  sd_bus_message_exit_container(m);
  return true;
}

}  // namespace

int TrayStandIn::on_register(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* t = static_cast<TrayStandIn*>(self);
  const char* service = nullptr;
  if (sd_bus_message_read(m, "s", &service) < 0 || !service)
    return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "no item named");
  {
    // Runs on the thread in serve(), while registered() is called from the journey's. A later
    // registration replaces the earlier one.
    std::lock_guard lock(t->mu_);
    t->registered_ = service;
  }
  return sd_bus_reply_method_return(m, "");
}

TrayStandIn::~TrayStandIn() {
  // The thread uses watcher_ until it ends, so it is joined before that connection is closed.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (watcher_) sd_bus_flush_close_unref(watcher_);
  if (panel_) sd_bus_flush_close_unref(panel_);
}

std::string TrayStandIn::start(Journey& j) {
  if (auto why = own_session_bus(j, "tray", address_, panel_); !why.empty()) return why;
  static const sd_bus_vtable watcher[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", TrayStandIn::on_register, 0),
      SD_BUS_VTABLE_END,
  };
  watcher_ = connect_to(address_);
  if (!watcher_ || sd_bus_add_object_vtable(watcher_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                            watcher, this) < 0 ||
      sd_bus_request_name(watcher_, "org.kde.StatusNotifierWatcher", 0) < 0)
    return "the tray's watcher could not take its name on the journey's bus";
  thread_ = std::thread([this] { serve(); });
  return {};
}

void TrayStandIn::serve() {
  while (!stop_) {
    // Handles everything queued, then sleeps for at most 50 ms, which bounds how long the
    // destructor waits for stop_ to be seen.
    while (sd_bus_process(watcher_, nullptr) > 0) {
    }
    sd_bus_wait(watcher_, 50'000);
  }
}

std::string TrayStandIn::registered() {
  std::lock_guard lock(mu_);
  return registered_;
}

std::vector<TrayStandIn::Entry> TrayStandIn::menu(std::string* why) {
  std::vector<Entry> out;
  // Returns a fresh empty list, so entries read before a failure are dropped.
  auto fail = [&](std::string what) {
    if (why) *why = std::move(what);
    return std::vector<Entry>{};
  };
  const std::string icon = registered();
  if (icon.empty() || !panel_) return fail("no icon registered");
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // Parent 0, depth -1 and no property names ask for the whole tree with all its properties.
  const int r = sd_bus_call_method(panel_, icon.c_str(), kMenuPath, kMenuIface, "GetLayout", &err, &reply, "iias", 0, -1, 0);
  // Copied here because freeing err also frees its message.
  const std::string refused = r < 0 ? (err.message ? err.message : std::strerror(-r)) : std::string();
  sd_bus_error_free(&err);
  if (r < 0) return fail("GetLayout of " + icon + ": " + refused);
  std::uint32_t revision = 0;
  const bool read = sd_bus_message_read(reply, "u", &revision) >= 0 && read_node(reply, out);
  sd_bus_message_unref(reply);
  if (!read) return fail("the layout " + icon + " sent could not be read");
  if (out.empty()) return fail(icon + "'s menu has no entries");
  return out;
}

std::string TrayStandIn::pick(const Entry& e) {
  note_use(computer_, "pick", "tray item", e.label);
  const std::string icon = registered();
  sd_bus_error err = SD_BUS_ERROR_NULL;
  // A panel says the menu is about to show, then reports the click on the entry.
  int r = sd_bus_call_method(panel_, icon.c_str(), kMenuPath, kMenuIface, "AboutToShow", &err, nullptr, "i", 0);
  // Skipped when the first call failed, so err still holds that call's reason.
  if (r >= 0)
    r = sd_bus_call_method(panel_, icon.c_str(), kMenuPath, kMenuIface, "Event", &err, nullptr, "isvu", e.id, "clicked",
                           "i", 0, 0u);
  std::string why = r < 0 ? std::string("the tray menu did not take the click on \"") + e.label + "\": " +
                                (err.message ? err.message : std::strerror(-r))
                          : std::string();
  sd_bus_error_free(&err);
  return why;
}

}  // namespace sk::e2e
