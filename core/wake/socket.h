#pragma once
// The UDP socket the magic packets leave by: bound to 0.0.0.0 on any port, broadcasting allowed.

#include <cstdint>
#include <span>

#include "core/base/error.h"
#include "core/wake/wake.h"

namespace sk::wake {

class BroadcastSocket {
 public:
  BroadcastSocket();
  ~BroadcastSocket();
  BroadcastSocket(const BroadcastSocket&) = delete;
  BroadcastSocket& operator=(const BroadcastSocket&) = delete;

  // Opens, binds and allows broadcasts; the system's error of the step that failed.
  Status open();
  // One datagram, all of it or an error.
  Status send(const Target& to, std::span<const std::uint8_t> datagram);

 private:
  struct State;
  State* state_;
};

}  // namespace sk::wake
