#include "platform/windows/link/socket_link.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/owner/owner.h"

namespace sk::windows {

namespace {

constexpr const char* kOpening = "opening the service's pipe";

Error system_error(int err) { return Error::format("{} (os error {})", std::strerror(err), err); }

class SocketPipe : public ServicePipe {
 public:
  SocketPipe(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}
  ~SocketPipe() override {
    ::close(fd_);
    ::close(wake_fd_);
  }

  Result<std::optional<std::string>> read_or_wake() override {
    while (true) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return system_error(errno);
      }
      if (fds[1].revents & POLLIN) {
        std::uint64_t count;
        (void)!::read(wake_fd_, &count, sizeof count);
        return std::optional<std::string>();
      }
      if (!fds[0].revents) continue;
      char buf[8192];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return system_error(errno);
      }
      return std::optional<std::string>(std::string(buf, static_cast<std::size_t>(n)));
    }
  }

  Status write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return system_error(errno);
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  void wake() override {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

 private:
  int fd_, wake_fd_;
};

// Root serves it, or nothing is sent: the peer's account when it connected, then
// the account its process runs as now.
Status check_server(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return Error::format("the system would not say who serves it (error {})", errno)
        .wrap("asking who owns the service's pipe");
  }
  if (cred.uid == 0) return {};
  if (cred.pid <= 0) return Error("could not ask which process serves the service's pipe");
  auto root = platform::process_owner(cred.pid);
  if (!root) return std::move(root).error().wrap("asking whom the pipe's server runs as");
  if (*root) return {};
  return Error::format("the service's pipe is served by process {}, which is not SYSTEM; nothing is sent to it",
                       cred.pid);
}

}  // namespace

std::string service_socket_path() {
  const char* env = std::getenv("SKERRIVALE_SERVICE_PIPE");
  return env && *env ? std::string(env) : std::string(kServiceSocketPath);
}

ServiceConnector::Opened SocketServiceConnector::open() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path_.size() >= sizeof addr.sun_path) {
    return {nullptr, Error::format("{} is too long for a socket", path_).wrap(kOpening), false};
  }
  std::memcpy(addr.sun_path, path_.data(), path_.size());
  while (true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {nullptr, system_error(errno).wrap(kOpening), false};
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      const int err = errno;
      ::close(fd);
      // Every connection the server will queue is taken: as a busy pipe, try again.
      if (err == EAGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        continue;
      }
      return {nullptr, system_error(err).wrap(kOpening), err == ENOENT || err == ECONNREFUSED};
    }
    if (Status checked = check_server(fd); !checked) {
      ::close(fd);
      return {nullptr, std::move(checked).error(), false};
    }
    const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
      const int err = errno;
      ::close(fd);
      return {nullptr, system_error(err).wrap(kOpening), false};
    }
    return {std::make_unique<SocketPipe>(fd, wake_fd), {}, false};
  }
}

}  // namespace sk::windows
