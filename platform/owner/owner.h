#pragma once
// Which account runs the program at the other end of a local TCP connection, found from the
// system's TCP tables.

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/ip/tcp.hpp>

#include "core/base/error.h"
#include "platform/api/port_owner.h"

namespace sk::platform {

// The owner of the program's socket (local address `program`, remote `proxy`). Unknown when no
// table can be read or the socket is not in them. Blocking.
PortOwner session_user_of_port(const asio::ip::tcp::endpoint& program, const asio::ip::tcp::endpoint& proxy);

#ifndef _WIN32
// The answer for a socket of uid `owner` asked about by a program of uid `self`.
PortOwner owner_of_uid(uid_t owner, uid_t self);

// The uid of the socket with those two addresses in one table's text (/proc/net/tcp or tcp6
// form); -1 when it is not there.
long long uid_in_tcp_table(std::string_view table, const asio::ip::tcp::endpoint& local,
                           const asio::ip::tcp::endpoint& remote);
#endif

// Whether the process runs as the system's own account (root here, LocalSystem on
// Windows): what a client of the lock-screen service checks of the process serving it.
Result<bool> process_owner(long long pid);

#ifndef _WIN32
// Whether a /proc/<pid>/status text names uid 0 as its effective user; none without a
// readable Uid line.
std::optional<bool> root_in_status(std::string_view status);
#endif

}  // namespace sk::platform
