#include "platform/pipe/transport_win32.h"

#include <winsock2.h>
#include <windows.h>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/overlapped_ptr.hpp>

#include "core/base/log.h"
#include "platform/windows/link/pipe_win32.h"

namespace sk::ipc::transport {

namespace {

constexpr std::string_view kTransportTarget = "skerrivale::ipc::transport";
constexpr std::string_view kWindowsTarget = "skerrivale::ipc::transport::windows";

using windows::OwnedHandle;

Result<std::string> this_account_sid() {
  SK_TRY(windows::TokenUser user, windows::token_user_of_process(::GetCurrentProcess()));
  return windows::write_sid(user.sid());
}

Error taken(const std::string& name, Error cause) {
  return Error(fmt::format("the core's pipe {} is taken: by another core of this account's with a "
                           "configuration directory of its own, or by another account that made a "
                           "pipe of that name first",
                           name),
               std::move(cause));
}

// ConnectNamedPipe on the instance's overlapped I/O; a client that came before
// the call counts as connected. Cancelling the wait (an aborted accept loop)
// cancels the pending connect, which then completes as aborted.
template <typename Token>
auto async_connect_pipe(Socket& pipe, Token&& token) {
  return asio::async_initiate<Token, void(std::error_code)>(
      [&pipe](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        asio::windows::overlapped_ptr ov(pipe.get_executor(),
                                         [h = std::move(handler), slot](std::error_code ec, std::size_t) mutable {
                                           if (slot.is_connected()) slot.clear();
                                           std::move(h)(ec);
                                         });
        const HANDLE handle = pipe.native_handle();
        OVERLAPPED* const pending = ov.get();
        const BOOL ok = ::ConnectNamedPipe(handle, pending);
        const DWORD err = ::GetLastError();
        if (!ok && err == ERROR_PIPE_CONNECTED) {
          ov.complete(std::error_code(), 0);
        } else if (!ok && err != ERROR_IO_PENDING) {
          ov.complete(std::error_code(static_cast<int>(err), std::system_category()), 0);
        } else {
          if (slot.is_connected())
            slot.assign([handle, pending](asio::cancellation_type) { ::CancelIoEx(handle, pending); });
          ov.release();
        }
      },
      token);
}

}  // namespace

std::string core_pipe_name() {
  auto sid = this_account_sid();
  if (!sid) {
    log::warn(kTransportTarget, "this account's SID could not be read for the core's pipe: {}", sid.error());
    return std::string(kCorePipePrefix) + "unknown";
  }
  return std::string(kCorePipePrefix) + *sid;
}

Result<Socket> create_core_pipe(const asio::any_io_executor& ex, std::string_view name, std::string_view descriptor,
                                bool first) {
  SK_TRY(OwnedHandle handle, windows::create_pipe_instance(name, descriptor, first));
  Socket pipe(ex);
  std::error_code ec;
  pipe.assign(handle.get(), ec);
  if (ec) return windows::win32_error(static_cast<unsigned long>(ec.value())).wrap(fmt::format("listening on {}", name));
  (void)handle.release();  // the stream owns it now
  return pipe;
}

Result<std::unique_ptr<CorePipeListener>> core_pipe_security(const asio::any_io_executor& ex, std::string name) {
  SK_TRY(std::string sid, this_account_sid());
  SK_TRY(bool elevated, windows::this_process_elevated());
  std::string descriptor = windows::pipe_descriptor(sid, elevated);
  auto first = create_core_pipe(ex, name, descriptor, true);
  if (!first) return taken(name, std::move(first).error());
  auto l = std::make_unique<CorePipeListener>();
  l->pending.emplace(std::move(*first));
  l->name = std::move(name);
  l->descriptor = std::move(descriptor);
  l->executor = ex;
  return l;
}

asio::awaitable<Result<Socket>> accept_window(CorePipeListener& l) {
  if (!l.pending) {
    auto made = create_core_pipe(l.executor, l.name, l.descriptor, false);
    if (!made) co_return std::move(made).error();
    l.pending.emplace(std::move(*made));
  }
  Socket instance = std::move(*l.pending);
  l.pending.reset();
  std::error_code ec;
  co_await async_connect_pipe(instance, asio::redirect_error(asio::use_awaitable, ec));
  auto next = create_core_pipe(l.executor, l.name, l.descriptor, false);
  if (ec) {
    if (next) l.pending.emplace(std::move(*next));
    co_return windows::win32_error(static_cast<unsigned long>(ec.value()));
  }
  if (next) {
    l.pending.emplace(std::move(*next));
  } else {
    log::warn(kWindowsTarget, "no further instance of the core's pipe for now: {}", next.error());
  }
  co_return std::move(instance);
}

void end_both_ways(Socket& socket) {
  std::error_code ec;
  socket.close(ec);
}

ConnectOptions default_connect_options() { return ConnectOptions{}; }

namespace {

// Who serves the pipe must be this account (or the one asked for).
Status check_server(HANDLE pipe, const ConnectOptions& options) {
  auto pid = windows::pipe_server_pid(pipe);
  if (!pid) return std::move(pid).error().wrap("asking Windows which process serves the pipe");
  auto process = windows::open_process_for_query(*pid);
  if (!process) return std::move(process).error().wrap(fmt::format("opening process {}, which serves the pipe", *pid));
  auto theirs = windows::token_user_of_process(process->get());
  if (!theirs) {
    return std::move(theirs).error().wrap(fmt::format("asking whom process {}, which serves the pipe, runs as", *pid));
  }
  bool same = false;
  if (options.expect_sid) {
    auto text = windows::write_sid(theirs->sid());
    same = text && *text == *options.expect_sid;
  } else {
    SK_TRY(windows::TokenUser ours, windows::token_user_of_process(::GetCurrentProcess()));
    same = windows::same_sid(theirs->sid(), ours.sid());
  }
  if (same) return {};
  auto text = windows::write_sid(theirs->sid());
  return Error::format("the pipe is served by process {}, which runs as {} rather than as this account: another "
                       "account made a pipe of this name first, and nothing is sent to it",
                       *pid, text ? *text : std::string("an account this one cannot name"));
}

}  // namespace

Result<Socket> connect_core_socket(const asio::any_io_executor& ex, std::string_view name,
                                   const ConnectOptions& options) {
  const std::string context = fmt::format("connecting to {}", name);
  windows::PipeOpened opened = windows::open_pipe(name, windows::PipeAccess::ReadWrite);
  if (!opened.handle.valid()) {
    const char* suffix = opened.error == windows::kErrorAccessDenied
                             ? " -- a core running as administrator takes only windows that do too"
                             : "";
    return windows::win32_error(opened.error).wrap(context + suffix);
  }
  if (Status checked = check_server(opened.handle.get(), options); !checked) {
    return std::move(checked).error().wrap(context);
  }
  Socket pipe(ex);
  std::error_code ec;
  pipe.assign(opened.handle.get(), ec);
  if (ec) return windows::win32_error(static_cast<unsigned long>(ec.value())).wrap(context);
  (void)opened.handle.release();
  return pipe;
}

}  // namespace sk::ipc::transport
