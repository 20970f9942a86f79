#pragma once
// Who runs the program at the other end of a local TCP connection, as the local proxy
// asks it before serving.

#include <cstdint>
#include <string>

namespace sk::platform {

// SameUser: this account's program. Service: the system's own (root's here, session 0's on
// Windows). OtherPerson: someone else's, named. Unknown: not found out, never taken as allowed.
struct PortOwner {
  enum class Kind : std::uint8_t { SameUser, Service, OtherPerson, Unknown } kind = Kind::Unknown;
  std::string name;  // OtherPerson: the account name, or "user id {}" when it has none
};

}  // namespace sk::platform
