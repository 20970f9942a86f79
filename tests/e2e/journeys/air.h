#pragma once
// The radio of a journey's computers: a fake BlueZ on a bus of the journey's own, which
// the programs take for the system bus, so that no radio of the machine is ever used.

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/bluez/testing/fake_bluez.h"

namespace sk::e2e {

class Journey;

class Air {
 public:
  Air() = default;
  Air(const Air&) = delete;
  Air& operator=(const Air&) = delete;
  ~Air();

  // Why the bus or the fake did not start, or empty.
  std::string start(Journey& j);
  // The variable that makes a program's system bus this one.
  std::string env() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + address_; }
  // The first beacon read whose text names `name`, with its radio address; empty when none.
  std::string beacon_read_of(const std::string& name) const;
  // How many advertisements the programs have registered so far.
  std::size_t advertisements() const;

 private:
  std::string address_;
  sd_bus* client_ = nullptr;
  std::unique_ptr<bluez::testing::FakeBluez> fake_;
  std::atomic<bool> stop_{false};
  std::thread again_;
};

}  // namespace sk::e2e
