// Crash capture's system half on POSIX: backtrace(3) and the fatal signals,
// handled on an alternate stack.

#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "core/base/thread.h"
#include "core/report/capture.h"
#include "core/report/capture_system.h"

namespace sk::report {

namespace {

struct FatalSignal {
  int number;
  const char* name;
};
constexpr std::array<FatalSignal, 5> kFatalSignals{{
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"}, {SIGABRT, "SIGABRT"}}};

std::array<struct sigaction, kFatalSignals.size()> g_previous{};

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  int saved_errno = errno;
  std::size_t slot = 0;
  while (slot < kFatalSignals.size() && kFatalSignals[slot].number != sig) ++slot;
  if (slot == kFatalSignals.size()) return;
  detail::record_fault({"signal", static_cast<std::uint64_t>(sig), false, kFatalSignals[slot].name}, sig == SIGABRT);
  // Then whatever was there before, as if this handler had never been.
  const struct sigaction& previous = g_previous[slot];
  ::sigaction(sig, &previous, nullptr);
  errno = saved_errno;
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
  } else {
    if (previous.sa_handler == SIG_IGN) ::signal(sig, SIG_DFL);
    // Blocked while this handler runs: it ends the process on return.
    ::raise(sig);
  }
}

}  // namespace

std::string os_text() {
  utsname u{};
  const char* machine = ::uname(&u) == 0 ? u.machine : "unknown";
  return fmt::format("Linux ({})", machine);
}

namespace detail {

long long this_thread_id() { return ::syscall(SYS_gettid); }

std::string stack_text() {
  void* frames[kFrames];
  int n = ::backtrace(frames, kFrames);
  std::string out;
  char** symbols = ::backtrace_symbols(frames, n);
  if (!symbols) return out;
  for (int i = 0; i < n; ++i) {
    if (i) out += '\n';
    out += symbols[i];
  }
  std::free(symbols);
  return out;
}

int stack_frames(void** frames, int capacity) { return ::backtrace(frames, capacity); }

void pause_a_moment() {
  timespec pause{0, 1000000};
  ::nanosleep(&pause, nullptr);
}

void install_fault_handlers() {
  // The first backtrace loads what it needs; later ones in a handler then do not allocate.
  void* warm[1];
  ::backtrace(warm, 1);
  set_up_signal_stack();
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    struct sigaction action {};
    action.sa_sigaction = &on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(kFatalSignals[i].number, &action, &g_previous[i]);
  }
}

}  // namespace detail

}  // namespace sk::report
