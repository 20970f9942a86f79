#pragma once
// The tray icon on a Linux desktop: a StatusNotifierItem with a dbusmenu menu on
// the session bus, registered with the desktop's StatusNotifierWatcher.

#include <memory>
#include <string>

#include "platform/tray/host.h"

namespace sk::tray {

// `bus_address` empty: the session bus of the environment.
std::unique_ptr<TrayHost> make_sni_host(std::string bus_address = {});

}  // namespace sk::tray
