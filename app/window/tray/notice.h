#pragma once
// The notice texts of computers that came online or went offline: the runtime shows them,
// so they sit apart from the tray's menu and its drawing.

#include <string>
#include <vector>

namespace sk::tray {

// Notices of computers that came or went.
struct Notice {
  bool online = false;
  std::vector<std::string> names;
};
std::string notify_online(const Notice& n);

}  // namespace sk::tray
