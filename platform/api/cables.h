#pragma once
// A platform's phone-cable service: it finds phones on a USB cable, plugs their links into the
// endpoint's cable transport and tells the runtime what it found. Platforms without one
// answer none when asked for it.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/base/error.h"
#include "core/kit/channel.h"
#include "core/status/parts.h"

namespace sk::net {
struct Cables;
}

namespace sk {

// What the phone-cable service tells the runtime.
namespace cables {
struct Phones { std::vector<ui::PluggedPhone> list; };
struct Plugged { std::string id; };
struct Unplugged { std::string id; };
struct Failed { ui::CableFailure failure; };
}  // namespace cables
using CableEvent = std::variant<cables::Phones, cables::Plugged, cables::Unplugged, cables::Failed>;

class CableTransport {
 public:
  virtual ~CableTransport() = default;
  virtual void use_cable(const std::string& phone) = 0;
  // Starts watching the cables over the endpoint's transport: events go to `events` from then
  // on. `plugged` reads the phones on a cable as the runtime keeps them.
  virtual Result<void> watch(std::shared_ptr<net::Cables> transport, std::string device_name,
                             std::function<std::set<std::string>()> plugged, kit::Sender<CableEvent> events) = 0;
};

}  // namespace sk
