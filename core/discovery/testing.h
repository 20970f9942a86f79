#pragma once
// For tests that run discovery or an endpoint: moves this process into a network namespace of
// its own with only loopback up, so nothing it sends leaves the machine and port 24800 is free.
// Call it before any thread that opens sockets is started (those threads follow it).

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace sk::discovery::testing {

// Empty once inside; otherwise why not (for the test's skip message).
inline std::string enter_private_network() {
  if (::geteuid() != 0) return "needs root for a network namespace";
  if (::unshare(CLONE_NEWNET) != 0) return std::string("cannot make a network namespace: ") + std::strerror(errno);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
                  (ifr.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
  if (fd >= 0) ::close(fd);
  return up ? "" : std::string("cannot bring loopback up: ") + std::strerror(errno);
}

}  // namespace sk::discovery::testing
