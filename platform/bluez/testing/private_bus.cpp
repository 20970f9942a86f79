/*
 * Runs a dbus-daemon as a child process on a bus of its own. start() makes a folder, writes the
 * configuration into it, forks the daemon with its standard output on a pipe, and takes the first
 * line printed there as the bus address. The destructor ends the child before it removes the
 * folder that holds the socket.
 */
#include "platform/bluez/testing/private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace sk::testing {

Result<std::unique_ptr<PrivateBus>> PrivateBus::start() {
  char dir[] = "/tmp/sk-bus-XXXXXX";
  if (!mkdtemp(dir)) return Error::format("mkdtemp: {}", std::strerror(errno));
  // From here the object owns the folder, so every later error return removes it. pid_ is still -1
  // until the fork succeeds, which keeps the destructor from signalling anything.
  auto bus = std::unique_ptr<PrivateBus>(new PrivateBus(dir));
  const std::string config = bus->dir_ + "/bus.conf";
  {
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir="
        << bus->dir_
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    if (!out) return Error("cannot write the bus configuration");
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Error::format("pipe: {}", std::strerror(errno));
  std::string config_arg = "--config-file=" + config;
  std::string name = "dbus-daemon", nofork = "--nofork", print = "--print-address";
  char* argv[] = {name.data(), config_arg.data(), nofork.data(), print.data(), nullptr};
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return Error::format("fork: {}", std::strerror(errno));
  }
  if (pid == 0) {
    // Goes with the test even when the test is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before prctl took effect sends no signal; the changed parent pid shows
    // that case.
    if (getppid() != parent) _exit(127);
    // The copy made by dup2 lacks close-on-exec, so it alone of the pipe's descriptors survives
    // execvp.
    dup2(fds[1], 1);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 2);
    }
    execvp(argv[0], argv);
    _exit(127);
  }
  bus->pid_ = pid;
  // With the parent's write end closed, read reports end of file if the daemon exits early,
  // instead of waiting.
  close(fds[1]);
  std::string line;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    // The 20 seconds apply to each byte, not to the whole line.
    if (poll(&p, 1, 20000) <= 0) break;
    char c;
    if (read(fds[0], &c, 1) <= 0 || c == '\n') break;
    line.push_back(c);
  }
  close(fds[0]);
  if (line.empty()) return Error("dbus-daemon gave no address");
  bus->address_ = std::move(line);
  return bus;
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace sk::testing
