#pragma once
#ifdef _WIN32
#include "platform/pipe/transport_win32.h"
#else
// The core pipe's transport here: a Unix stream socket. The name rules, the
// server's socket with its lock, accepting windows of this account only, and a
// window's connect with its check of who serves the socket.
//
// Names: a name beginning \\.\pipe\ uses the rest; a name holding "/" is a
// socket path as given; any other name is a file in $XDG_RUNTIME_DIR (when that
// folder is this account's, mode 0700), else in the configuration folder.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "core/base/error.h"
#include "core/config/files/files.h"

namespace sk::ipc::transport {

using Socket = asio::local::stream_protocol::socket;

inline constexpr std::size_t kMaxSocketPath = 107;

// "skerrivale-core-" and the effective uid.
std::string core_pipe_name();

// Where the socket of this name lies.
Result<std::filesystem::path> socket_path(std::string_view name);

// The serving side: the listening socket and the lock that says it is ours.
struct CorePipeListener {
  std::string name;  // as given, for logs
  std::filesystem::path path;
  fsutil::Fd lock;  // flock of <path>.lock, held while the listener lives
  asio::local::stream_protocol::acceptor acceptor;
  uid_t owner;  // peers of another uid are turned away

  CorePipeListener(asio::any_io_executor ex) : acceptor(ex) {}
  ~CorePipeListener();
};

// Makes the listening socket: takes the lock, clears a socket a dead core left,
// binds, narrows it to its owner and listens. A name in use gives the "is taken"
// chain; any other failure "the core's pipe {} could not be made".
Result<std::unique_ptr<CorePipeListener>> core_pipe_security(const asio::any_io_executor& ex,
                                                             std::string name);

// The next window of this account; a peer of another uid is closed with a warning.
asio::awaitable<Result<Socket>> accept_window(CorePipeListener& listener);

// Ends both directions: the other side and this side's pending read see the end.
void end_both_ways(Socket& socket);

// The uid of the process at the other end, or the system's error.
Result<uid_t> peer_uid(int fd);
Result<pid_t> peer_pid(int fd);

struct ConnectOptions {
  uid_t expect_owner;           // the core must run as this uid
  std::chrono::milliseconds busy_for{2000};  // how long a full backlog is retried
  std::chrono::milliseconds busy_pause{50};
};
ConnectOptions default_connect_options();

// Connects to the core's socket of that name; errors are wrapped in
// "connecting to {name}". A full backlog is retried; a missing socket, or one
// nobody listens on, fails at once.
Result<Socket> connect_core_socket(const asio::any_io_executor& ex, std::string_view name,
                                   const ConnectOptions& options = default_connect_options());

}  // namespace sk::ipc::transport
#endif
