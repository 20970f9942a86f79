/*
 * Words a notice from its list of names: coming online uses the first name alone, going offline
 * names up to two, and an empty list gives an empty text.
 */
#include "app/window/tray/notice.h"

#include <fmt/format.h>

namespace sk::tray {

std::string notify_online(const Notice& n) {
  if (n.online) return n.names.empty() ? std::string() : fmt::format("{} is online", n.names.front());
  switch (n.names.size()) {
    case 0: return {};
    case 1: return fmt::format("{} went offline", n.names[0]);
    case 2: return fmt::format("{} and {} went offline", n.names[0], n.names[1]);
    // Starts at three names, which gives "A and 2 others", so the plural always fits.
    default: return fmt::format("{} and {} others went offline", n.names[0], n.names.size() - 1);
  }
}

}  // namespace sk::tray
