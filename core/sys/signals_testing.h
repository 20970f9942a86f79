#pragma once
// For tests of programs this program starts: the stop signals held as the program holds
// them for itself, and what a child's /proc/<pid>/status says of its signals.

#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace sk::sys::testing {

// SIGINT, SIGTERM and SIGHUP blocked in this thread (and the threads it starts), SIGPIPE
// ignored; both put back as they were on the way out.
class HeldStopSignals {
 public:
  HeldStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
    old_pipe_ = ::signal(SIGPIPE, SIG_IGN);
  }
  ~HeldStopSignals() {
    ::signal(SIGPIPE, old_pipe_);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  HeldStopSignals(const HeldStopSignals&) = delete;
  HeldStopSignals& operator=(const HeldStopSignals&) = delete;

 private:
  sigset_t old_mask_;
  void (*old_pipe_)(int);
};

// The SigBlk and SigIgn lines of a status file, as masks (bit n-1 for signal n).
struct SignalLines {
  std::uint64_t blocked = ~std::uint64_t{0};
  std::uint64_t ignored = ~std::uint64_t{0};
  bool blocks(int sig) const { return (blocked >> (sig - 1)) & 1; }
  bool ignores(int sig) const { return (ignored >> (sig - 1)) & 1; }
};

inline SignalLines signal_lines(const std::string& status) {
  SignalLines out;
  std::istringstream in(status);
  for (std::string key, value; in >> key >> value;) {
    if (key == "SigBlk:") out.blocked = std::stoull(value, nullptr, 16);
    if (key == "SigIgn:") out.ignored = std::stoull(value, nullptr, 16);
  }
  return out;
}

}  // namespace sk::sys::testing
