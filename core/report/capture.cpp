#include "core/report/capture.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "core/base/panic.h"
#include "core/base/thread.h"
#include "core/report/crash.h"
#include "core/report/crash_file.h"

namespace sk::report {

namespace {

constexpr int kFrames = 64;

struct FatalSignal {
  int number;
  const char* name;
};
constexpr std::array<FatalSignal, 5> kFatalSignals{{
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"}, {SIGABRT, "SIGABRT"}}};

// Everything the signal handler needs, made before any signal can come.
int g_dir_fd = -1;
std::string* g_version_json = nullptr;  // already escaped
std::string* g_os_json = nullptr;
std::uint64_t g_pid = 0;
std::atomic<std::size_t> g_waiting{0};
std::atomic<long> g_hook_tid{0};  // the last thread whose panic the hook recorded
enum : int { kIdle, kWriting, kDone };
std::atomic<int> g_signal_state{kIdle};
std::array<struct sigaction, kFatalSignals.size()> g_previous{};
char g_record[kMaxCrashFileBytes];

long this_tid() { return ::syscall(SYS_gettid); }

std::uint64_t now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

std::string backtrace_text() {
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

// A bounded writer into g_record that may run in a signal handler.
struct Out {
  char* p = g_record;
  char* const end = g_record + sizeof g_record;
  void put(char c) {
    if (p < end) *p++ = c;
  }
  void raw(const char* s) {
    while (*s) put(*s++);
  }
  void decimal(std::uint64_t v) {
    char digits[24];
    char* e = detail::put_decimal(digits, v);
    for (char* d = digits; d < e; ++d) put(*d);
  }
  void hex(std::uintptr_t v) {
    raw("0x");
    char digits[2 * sizeof v];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v & 0xF];
      v >>= 4;
    } while (v != 0);
    while (n > 0) put(digits[--n]);
  }
  void escaped_char(unsigned char c) {
    switch (c) {
      case '"': raw("\\\""); return;
      case '\\': raw("\\\\"); return;
      case '\b': raw("\\b"); return;
      case '\t': raw("\\t"); return;
      case '\n': raw("\\n"); return;
      case '\f': raw("\\f"); return;
      case '\r': raw("\\r"); return;
      default:
        if (c < 0x20) {
          raw("\\u00");
          put("0123456789abcdef"[c >> 4]);
          put("0123456789abcdef"[c & 0xF]);
        } else {
          put(static_cast<char>(c));
        }
    }
  }
  void string(const char* s) {
    put('"');
    while (*s) escaped_char(static_cast<unsigned char>(*s++));
    put('"');
  }
  void key(const char* k) {
    raw("  \"");
    raw(k);
    raw("\": ");
  }
};

std::string escaped(std::string_view s) {
  // Same escaping as the handler's, done once ahead of time.
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += {'\\', static_cast<char>(c)};
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\b') out += "\\b";
    else if (c == '\f') out += "\\f";
    else if (c < 0x20) out += fmt::format("\\u{:04x}", c);
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

std::size_t signal_record(const char* signal_name, int signal_number, std::uint64_t at_ms, void* const* frames,
                          int frame_count) {
  Out o;
  o.raw("{\n");
  o.key("at_ms");
  o.decimal(at_ms);
  o.raw(",\n");
  o.key("version");
  o.raw(g_version_json->c_str());
  o.raw(",\n");
  o.key("os");
  o.raw(g_os_json->c_str());
  o.raw(",\n");
  o.key("thread");
  o.string(signal_safe_thread_name());
  o.raw(",\n");
  o.key("location");
  o.raw("null,\n");
  o.key("message");
  o.raw("\"signal ");
  o.decimal(static_cast<std::uint64_t>(signal_number));
  o.raw(" (");
  o.raw(signal_name);
  o.raw(")\",\n");
  o.key("backtrace");
  o.put('"');
  for (int i = 0; i < frame_count; ++i) {
    if (i) o.raw("\\n");
    o.hex(reinterpret_cast<std::uintptr_t>(frames[i]));
  }
  o.raw("\"\n}");
  return static_cast<std::size_t>(o.p - g_record);
}

void record_signal(int sig, const char* name) {
  int expected = kIdle;
  if (!g_signal_state.compare_exchange_strong(expected, kWriting)) {
    // Another thread is writing the one record: let it finish before this one ends the process.
    timespec pause{0, 1000000};
    for (int i = 0; i < 2000 && g_signal_state.load() == kWriting; ++i) ::nanosleep(&pause, nullptr);
    return;
  }
  // An abort that follows a panic the hook already recorded on this thread is that same crash.
  bool recorded_already = sig == SIGABRT && g_hook_tid.load() == this_tid();
  if (!recorded_already && g_waiting.load() < kMaxWaitingCrashes) {
    std::uint64_t at_ms = now_ms();
    void* frames[kFrames];
    int n = ::backtrace(frames, kFrames);
    std::size_t size = signal_record(name, sig, at_ms, frames, n);
    char file[64];
    if (size < sizeof g_record && detail::write_crash_file(g_dir_fd, at_ms, g_pid, g_record, size, file))
      g_waiting.fetch_add(1);
  }
  g_signal_state.store(kDone);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  int saved_errno = errno;
  std::size_t slot = 0;
  while (slot < kFatalSignals.size() && kFatalSignals[slot].number != sig) ++slot;
  if (slot == kFatalSignals.size()) return;
  record_signal(sig, kFatalSignals[slot].name);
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

void install_signal_handlers() {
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

}  // namespace

std::string os_text() {
  utsname u{};
  const char* machine = ::uname(&u) == 0 ? u.machine : "unknown";
  return fmt::format("Linux ({})", machine);
}

void install_panic_hook(const std::filesystem::path& cache, std::string_view version, std::string_view os) {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  const Crash fixed = crash_from_parts(0, version, os, "", std::nullopt, "", "");
  panic::install_hook([cache, fixed](std::string_view description, const auto& next) {
    try {
      Crash c = crash_from_parts(now_ms(), fixed.version, fixed.os, current_thread_name(), std::nullopt,
                                 description.empty() ? "a panic with no message" : description, backtrace_text());
      if (store_crash(cache, c)) g_waiting.fetch_add(1);
      g_hook_tid.store(this_tid());
    } catch (...) {
      // Nothing may stop the rest of the chain.
    }
    next(description);
  });
  std::error_code ec;
  std::filesystem::create_directories(cache / "crashes", ec);
  g_dir_fd = ::open((cache / "crashes").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g_dir_fd < 0) return;  // exceptions are still recorded, by path
  g_version_json = new std::string(escaped(fixed.version));
  g_os_json = new std::string(escaped(fixed.os));
  g_pid = static_cast<std::uint64_t>(::getpid());
  g_waiting.store(read_crashes(cache).size());
  install_signal_handlers();
}

}  // namespace sk::report
