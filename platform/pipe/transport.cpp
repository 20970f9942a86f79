/*
 * Finds the socket path for a pipe name, makes the core's listening socket there, and lets core
 * and window meet only when both run as the expected uid. Both sides go through socket_path, so
 * equal names and an equal environment lead to the same file. The server holds a lock beside the
 * socket from before it touches the path until its listener is destroyed. Each side then asks the
 * kernel for the other's uid before handing a connection to its caller.
 */
#include "platform/pipe/transport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <asio/use_awaitable.hpp>
#include <asio/redirect_error.hpp>

#include "core/base/log.h"
#include "core/config/folders/folders.h"

namespace sk::ipc::transport {

namespace {

constexpr const char* kTarget = "skerrivale::ipc";
constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";

Error errno_error() { return fsutil::system_error(fsutil::last_errno()); }

// Builds a chain of three: this message, then "listening on" the name, then the system's cause.
Error taken(const std::string& name, Error cause) {
  return Error(fmt::format("the core's pipe {} is taken: by another core of this account's with a "
                           "configuration directory of its own, or by another account that made a "
                           "pipe of that name first",
                           name),
               Error(fmt::format("listening on {}", name), std::move(cause)));
}

Error not_made(const std::string& name, Error cause) {
  return Error(fmt::format("the core's pipe {} could not be made", name), std::move(cause));
}

// The mode must be exactly 0700, so 0755 fails and so does 0500. stat follows links, so a link is
// judged by the folder it leads to.
bool own_private_dir(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

// The path must already have passed socket_path's length check, as the copy has no bound of its
// own. The zeroed struct supplies the terminating null that memcpy leaves out.
sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.native().size());
  return a;
}

}  // namespace

std::string core_pipe_name() { return fmt::format("skerrivale-core-{}", ::geteuid()); }

Result<std::filesystem::path> socket_path(std::string_view name) {
  // The prefix goes before the empty check, so a name that is nothing but the prefix is refused
  // too.
  if (name.substr(0, kPipePrefix.size()) == kPipePrefix) name.remove_prefix(kPipePrefix.size());
  if (name.empty()) return Error("the core's pipe has an empty name");
  std::filesystem::path path;
  if (name.find('/') != std::string_view::npos) {
    path = std::filesystem::path(std::string(name));
  } else {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    // An unset, empty or relative value, or a folder that is not private to this account, falls
    // through to the configuration folder rather than failing.
    if (run && *run == '/' && own_private_dir(run)) {
      path = std::filesystem::path(run) / std::string(name);
    } else if (auto dir = config::config_dir()) {
      path = *dir / std::string(name);
    } else {
      return config::err_no_config_dir();
    }
  }
  // On Linux sun_path has 108 bytes, which leaves 107 for the path and one for the null.
  if (path.native().size() > kMaxSocketPath)
    return Error(fmt::format("the socket path {} is longer than {} bytes", path.native(), kMaxSocketPath));
  return path;
}

// An acceptor that is not open means setup stopped early, for example because another core holds
// the lock; removing the file then would take away that core's socket. The lock is a member, so it
// is released after this body has run.
CorePipeListener::~CorePipeListener() {
  // The socket file goes with the listener, while the lock still says it is ours.
  if (acceptor.is_open()) {
    std::error_code ec;
    acceptor.close(ec);
    ::unlink(path.c_str());
  }
}

// The lock comes before anything is done to the socket file, since holding it is what tells a dead
// core's leftover from a live core's socket. Returning early drops the half-made listener and its
// lock.
Result<std::unique_ptr<CorePipeListener>> core_pipe_security(const asio::any_io_executor& ex,
                                                             std::string name) {
  auto path = socket_path(name);
  if (!path) return not_made(name, std::move(path).error());
  auto l = std::make_unique<CorePipeListener>(ex);
  l->name = name;
  l->path = *path;
  l->owner = ::geteuid();
  std::error_code ec;
  // The result is not looked at: if the folder is still missing, opening the lock file below fails
  // and reports it.
  std::filesystem::create_directories(l->path.parent_path(), ec);
  std::string lock_path = l->path.native() + ".lock";
  // The lock needs a file of its own because the socket file is removed and made anew. O_CLOEXEC
  // keeps programs started later from inheriting the lock and holding it after the core ends.
  l->lock = fsutil::Fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!l->lock.valid())
    return not_made(name, Error(fmt::format("opening {}", lock_path), errno_error()));
  // The kernel drops a flock once its last descriptor is closed, so a core that crashed does not
  // block the next one.
  if (::flock(l->lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return taken(name, errno_error());
    return not_made(name, Error(fmt::format("locking {}", lock_path), errno_error()));
  }
  struct stat st {};
  // lstat looks at a link itself, so a link to a socket counts as "not a socket" and stays.
  if (::lstat(l->path.c_str(), &st) == 0) {
    // A socket a dead core left is ours to take over; anything else stays.
    if (!S_ISSOCK(st.st_mode))
      return not_made(name, Error(fmt::format("{} is there and is not a socket; it is left alone",
                                              l->path.native())));
    if (::unlink(l->path.c_str()) != 0)
      return not_made(name, Error(fmt::format("removing the old socket {}", l->path.native()), errno_error()));
  }
  fsutil::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return not_made(name, errno_error());
  sockaddr_un addr = address_of(l->path);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    // The old file was cleared above, so this means something made the path again in between
    // without taking the lock.
    if (errno == EADDRINUSE) return taken(name, errno_error());
    return not_made(name, Error(fmt::format("binding {}", l->path.native()), errno_error()));
  }
  // Nobody can connect before listen, so narrowing the mode first leaves no moment when another
  // account could get in through a wider one.
  if (::chmod(l->path.c_str(), 0600) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
    // The error is taken before unlink, which may overwrite errno.
    Error e = errno_error();
    ::unlink(l->path.c_str());
    return not_made(name, std::move(e));
  }
  // Until this succeeds the destructor leaves the socket file alone, so the failure paths after
  // bind remove it themselves.
  l->acceptor.assign(asio::local::stream_protocol(), fd.release(), ec);
  if (ec) {
    ::unlink(l->path.c_str());
    return not_made(name, fsutil::system_error(ec));
  }
  return l;
}

// The kernel recorded these credentials when the connection was set up; the peer does not send
// them and cannot choose them freely.
Result<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return errno_error();
  return cred.uid;
}

Result<pid_t> peer_pid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return errno_error();
  return cred.pid;
}

// Loops until a window of the owner's uid arrives. A refused window's socket closes as s leaves
// scope at continue, while a failed accept ends the loop with its error.
asio::awaitable<Result<Socket>> accept_window(CorePipeListener& l) {
  for (;;) {
    Socket s(l.acceptor.get_executor());
    std::error_code ec;
    co_await l.acceptor.async_accept(s, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fsutil::system_error(ec);
    // Asio accepts without SOCK_CLOEXEC; nothing of ours forks in between.
    ::fcntl(s.native_handle(), F_SETFD, FD_CLOEXEC);
    auto uid = peer_uid(s.native_handle());
    if (!uid) {
      log::warn(kTarget, "a window whose account cannot be told was turned away: {}", uid.error());
      continue;
    }
    // The owner is read anew for each window, so a change applies to a call already waiting.
    if (*uid != l.owner) {
      log::warn(kTarget, "a window of another account (uid {}) was turned away", *uid);
      continue;
    }
    co_return std::move(s);
  }
}

// The descriptor stays open until the socket is destroyed. The error is dropped, so a connection
// that has already ended is no problem.
void end_both_ways(Socket& socket) {
  std::error_code ec;
  socket.shutdown(asio::socket_base::shutdown_both, ec);
}

ConnectOptions default_connect_options() { return ConnectOptions{::geteuid()}; }

// Runs synchronously and may sleep on the calling thread for about busy_for, so it does not belong
// on a thread that must keep serving its loop.
Result<Socket> connect_core_socket(const asio::any_io_executor& ex, std::string_view name,
                                   const ConnectOptions& options) {
  auto wrap = [&](Error e) { return Error(fmt::format("connecting to {}", name), std::move(e)); };
  auto path = socket_path(name);
  if (!path) return wrap(std::move(path).error());
  sockaddr_un addr = address_of(*path);
  auto deadline = std::chrono::steady_clock::now() + options.busy_for;
  fsutil::Fd fd;
  for (;;) {
    fd = fsutil::Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return wrap(errno_error());
    // On a non-blocking Unix socket a full backlog gives EAGAIN at once instead of waiting. The
    // deadline is checked after a failed try, so there is at least one try even when busy_for is
    // zero; the defaults allow about 2000 / 50 = 40.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) break;
    // A full backlog: the core is there but busy letting others in.
    if (errno != EAGAIN || std::chrono::steady_clock::now() >= deadline) return wrap(errno_error());
    std::this_thread::sleep_for(options.busy_pause);
  }
  // Checked before the socket reaches the caller, so nothing has been written to a server of
  // another account.
  auto uid = peer_uid(fd.get());
  if (!uid) return wrap(Error("asking which process serves the socket", std::move(uid).error()));
  if (*uid != options.expect_owner) {
    // The pid serves the message alone; 0 stands in when it cannot be read.
    pid_t pid = peer_pid(fd.get()).value_or(0);
    return wrap(Error(fmt::format("the pipe is served by process {}, which runs as {} rather than as this "
                                  "account: another account made a pipe of this name first, and nothing "
                                  "is sent to it",
                                  pid, *uid)));
  }
  Socket s(ex);
  std::error_code ec;
  s.assign(asio::local::stream_protocol(), fd.release(), ec);
  if (ec) return wrap(fsutil::system_error(ec));
  return s;
}

}  // namespace sk::ipc::transport
