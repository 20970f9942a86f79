#pragma once
// The local proxy's owner check as this computer makes it: the owner of the program's socket
// in the system's tables. The runtime hands it to the proxy.

#include "core/proxy/server.h"
#include "platform/api/port_owner.h"

namespace sk::proxy {

// The system's own programs are served; an owner not found out is not.
SharedOwnerCheck system_owner_check();
OwnerAnswer owner_answer(const platform::PortOwner& who);

}  // namespace sk::proxy
