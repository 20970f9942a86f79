#pragma once
// The battery as UPower reports it on the system bus: its display device, the one a
// desktop shows in its panel. Without UPower or without a battery the status is
// unknown.

#include <mutex>
#include <string>

#include "platform/api/platform.h"

struct sd_bus;

namespace sk::x11 {

class Battery {
 public:
  // bus_address: empty for the system bus.
  explicit Battery(std::string bus_address = {}) : address_(std::move(bus_address)) {}
  ~Battery();
  Battery(const Battery&) = delete;
  Battery& operator=(const Battery&) = delete;

  // {percent, 0 or 1} for a battery UPower reports; {0, 2} when it reports none or
  // cannot be asked. The connection is opened by the first read and again after it closed.
  PowerStatus read();

 private:
  bool connect();  // with mu_ held
  void unavailable(const std::string& why);

  const std::string address_;
  std::mutex mu_;
  sd_bus* bus_ = nullptr;  // under mu_
  std::string device_;     // under mu_: the display device's path, once UPower named it
  bool told_ = false;      // under mu_: a failure said once until a reading works again
};

}  // namespace sk::x11
