#include "app/main/host.h"

#include <pthread.h>
#include <signal.h>
#include <sys/utsname.h>

#include <fmt/format.h>

#include "platform/x11/x11_platform.h"

namespace sk::main {

namespace {

// Ctrl+C and the terminal going are taken by sigwait, so every thread blocks them.
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void hold_stop_events() {
  // A window that goes mid-write is an error on that connection, not the end of the program.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void wait_for_stop() {
  sigset_t set = stop_signals();
  int sig = 0;
  sigwait(&set, &sig);
}

void release_stop_events() {
  // Nobody waits for them now: let their default action end the process.
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

std::string system_words() {
  utsname u{};
  const std::string machine = ::uname(&u) == 0 ? u.machine : "unknown";
  return fmt::format("Linux {}", machine);
}

bool drives_desktop(const Platform& platform) { return dynamic_cast<const x11::X11Platform*>(&platform) != nullptr; }

}  // namespace sk::main
