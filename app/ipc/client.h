#pragma once
// A window's side of the core pipe: connect, check who serves it, exchange
// hellos, then one task reads what the core sends into the handle and another
// writes the window's requests, both on the thread "skerrivale-core-client".

#include <string>

#include "app/ipc/handle.h"
#include "platform/pipe/transport.h"
#include "core/base/error.h"
#include "platform/api/platform.h"

namespace sk::ipc {

// Returns once the window's hello is written. The handle never reconnects:
// when the core goes, its link_end says why.
Result<core::CoreHandlePtr> connect_core_client(const std::string& name, PlatformPtr platform);

}  // namespace sk::ipc
