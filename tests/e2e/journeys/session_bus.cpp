#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/session_bus.h"

#include <cstdlib>

namespace sk::e2e {

sd_bus* connect_to(const std::string& address) {
  sd_bus* b = nullptr;
  if (sd_bus_new(&b) < 0) return nullptr;
  // sd_bus_start only begins the greeting; asking the name the bus gave waits for its end.
  // A connection left half greeted is dropped by the bus after its authentication time
  // (four minutes on a session bus), long before a stand-in first calls on it.
  const char* unique = nullptr;
  if (sd_bus_set_address(b, address.c_str()) < 0 || sd_bus_set_bus_client(b, 1) < 0 || sd_bus_start(b) < 0 ||
      sd_bus_get_unique_name(b, &unique) < 0) {
    sd_bus_unref(b);
    return nullptr;
  }
  return b;
}

std::string own_session_bus(Journey& j, const std::string& name, std::string& address, sd_bus*& bus) {
  if (std::system("command -v dbus-daemon >/dev/null 2>&1") != 0)
    return skipped("no dbus-daemon here for the " + name + "'s bus (Debian package dbus-daemon)");
  const std::string socket = j.args().run + "/" + name + ".bus";
  address = "unix:path=" + socket;
  j.spawn("dbus-daemon", "dbus-daemon --session --nofork --nopidfile --address=" + address);
  if (!wait_until([&] { return (bus = connect_to(address)) != nullptr; }, kWait))
    return "the journey's session bus never answered on " + socket;
  return {};
}

}  // namespace sk::e2e
