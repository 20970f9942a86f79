#pragma once
// A fake UPower on a private bus: it owns org.freedesktop.UPower and answers for its
// display device, with the few properties a reader looks at among others it passes over.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/base/error.h"

namespace sk::x11::testing {

struct FakeBattery {
  double percentage = 0;
  std::uint32_t state = 0;  // UPower's: 1 charging, 2 discharging, 4 full, ...
  std::uint32_t kind = 2;   // UPower's: 2 a battery, 1 line power
  bool present = true;
};

class FakeUPower {
 public:
  static Result<std::unique_ptr<FakeUPower>> start(const std::string& bus_address);
  ~FakeUPower();

  // None: the display device of a computer without a battery.
  void set(std::optional<FakeBattery> battery);

  struct State;

 private:
  FakeUPower() = default;
  std::shared_ptr<State> state_;
};

}  // namespace sk::x11::testing
