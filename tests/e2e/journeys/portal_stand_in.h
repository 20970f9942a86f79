#pragma once
// A desktop portal on a session bus of the journey's own, with only the appearance
// setting of its Settings interface: Read answers org.freedesktop.appearance
// color-scheme, and a change is announced with SettingChanged as a desktop does when
// the person turns from light to dark. Its FileChooser's OpenFile stands in for the
// person picking files in the desktop's dialog: it answers with the files set by
// `pick`, as a Response on the request it hands back.

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

namespace sk::e2e {

class Journey;

class PortalStandIn {
 public:
  // The portal's values: no preference, dark, light.
  static constexpr std::uint32_t kDark = 1, kLight = 2;

  ~PortalStandIn();
  // Starts the bus as a helper of the journey and the portal on it, saying `scheme`.
  // Why not, or empty.
  std::string start(Journey& j, std::uint32_t scheme);
  // What a program's start variables need to reach this bus.
  std::string env() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }
  // The person turns the desktop's appearance: later reads answer it, and the change is announced.
  void turn(std::uint32_t scheme);
  // How many times the portal was asked for the appearance.
  int reads() const { return reads_; }
  // The files the person picks in the next file chooser; none cancels it.
  void pick(std::vector<std::string> paths);
  // The titles of the file choosers asked for, in order.
  std::vector<std::string> choosers();

 private:
  void serve();
  static int on_read(sd_bus_message* m, void* self, sd_bus_error* err);
  static int on_open_file(sd_bus_message* m, void* self, sd_bus_error* err);
  std::string address_;
  sd_bus* bus_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;  // guards the bus and all below but reads_
  std::uint32_t scheme_ = 0;
  bool announce_ = false;
  std::atomic<int> reads_{0};
  std::vector<std::string> picked_, titles_;
  int requests_ = 0;
};

}  // namespace sk::e2e
