#pragma once
// A desktop's tray on a session bus of the journey's own: the bus, a
// StatusNotifierWatcher that takes the program's registration, and a panel's hands on
// the icon's menu (com.canonical.dbusmenu), used as a panel uses them when a person
// opens the menu and picks an entry.

#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sk::e2e {

class Journey;

class TrayStandIn {
 public:
  struct Entry {
    int id = 0;
    std::string label;  // as a person reads it
    bool enabled = true;
    bool submenu = false;  // opens a menu of its own rather than being picked
    std::string parent;    // the label of the submenu it is in; empty at the top
  };

  // Whose tray it is, for the record of what the journeys use.
  explicit TrayStandIn(std::string computer = "Alder") : computer_(std::move(computer)) {}
  ~TrayStandIn();
  // Starts the bus as a helper of the journey and the watcher on it. Why not, or empty.
  std::string start(Journey& j);
  // What a program's start variables need to reach this bus.
  std::string env() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }
  // The bus name of the icon registered with the watcher; empty until one is.
  std::string registered();
  // The icon's menu entries in the order the menu shows them; empty when it cannot be
  // read, and then `why` (when given) says why.
  std::vector<Entry> menu(std::string* why = nullptr);
  // Opens the menu and picks the entry, as a panel does. Why not, or empty.
  std::string pick(const Entry& e);

 private:
  void serve();
  static int on_register(sd_bus_message* m, void* self, sd_bus_error* err);
  std::string computer_;
  std::string address_;
  sd_bus* watcher_ = nullptr;  // the watcher's own connection, served on its thread
  sd_bus* panel_ = nullptr;    // the panel's, used on the journey's thread
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string registered_;  // guarded by mu_
};

}  // namespace sk::e2e
