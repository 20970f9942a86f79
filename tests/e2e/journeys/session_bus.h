#pragma once
// A session bus of the journey's own, for the desktop's stand-ins on it (a tray, a
// portal), spoken with sd-bus as the program speaks it.

#include <systemd/sd-bus.h>

#include <string>

namespace sk::e2e {

class Journey;

// A client connection to the bus at `address`, greeted and given its name; null when it
// does not answer.
sd_bus* connect_to(const std::string& address);

// Starts dbus-daemon as a helper of the journey on the run's NAME.bus, sets `address`
// and connects `bus` to it once it answers. Why not (skipped where there is no
// dbus-daemon), or empty.
std::string own_session_bus(Journey& j, const std::string& name, std::string& address, sd_bus*& bus);

}  // namespace sk::e2e
