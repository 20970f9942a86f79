#pragma once
// The core pipe's transport on Windows: a named pipe of this account's, which
// only this account's processes may open (and only elevated ones when the core
// is elevated), served one overlapped instance at a time; a window checks that
// the process serving it runs as this account before it sends anything.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/windows/stream_handle.hpp>

#include "core/base/error.h"

namespace sk::ipc::transport {

using Socket = asio::windows::stream_handle;

inline constexpr std::string_view kCorePipePrefix = "\\\\.\\pipe\\skerrivale-core-";

// The prefix and this account's SID; "unknown" in its place, with a warning,
// when the SID cannot be read.
std::string core_pipe_name();

struct CorePipeListener {
  std::optional<Socket> pending;  // the instance waiting for the next window
  std::string name;
  std::string descriptor;  // the same for every instance
  asio::any_io_executor executor;
};

// One instance registered with the executor's I/O: "listening on {name}" when it
// cannot be made.
Result<Socket> create_core_pipe(const asio::any_io_executor& ex, std::string_view name, std::string_view descriptor,
                                bool first);

// The descriptor for this account and the first instance, which must not find the
// name in use: every failure there is the "is taken" chain.
Result<std::unique_ptr<CorePipeListener>> core_pipe_security(const asio::any_io_executor& ex, std::string name);

// The next window; the next instance is made before it is handed over.
asio::awaitable<Result<Socket>> accept_window(CorePipeListener& listener);

// Ends both directions: the other side sees the pipe broken and this side's
// pending read fails. A pipe handle has no half-close, so the handle is closed.
void end_both_ways(Socket& socket);

struct ConnectOptions {
  // The account the core must run as, as SID text; none for this process's own.
  std::optional<std::string> expect_sid;
};
ConnectOptions default_connect_options();

// Opens the core's pipe (no waiting for a busy one) and checks who serves it;
// errors are wrapped in "connecting to {name}".
Result<Socket> connect_core_socket(const asio::any_io_executor& ex, std::string_view name,
                                   const ConnectOptions& options = default_connect_options());

}  // namespace sk::ipc::transport
