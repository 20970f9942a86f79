/*
 * Records crashes along two paths that share one limit on waiting records. A panic goes through a
 * hook that may allocate and stores a Crash by path. A fatal fault goes through record_fault,
 * which writes JSON by hand into a static buffer, using strings, a process id and an open folder
 * prepared by install_panic_hook. The atomic count tells both paths' successes to the fault
 * handler, and the remembered thread id stops a panic's following abort from being recorded twice.
 */
#include "core/report/capture.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "core/base/panic.h"
#include "core/base/thread.h"
#include "core/config/files/files.h"
#include "core/report/capture_system.h"
#include "core/report/crash.h"
#include "core/report/crash_file.h"

namespace sk::report {

namespace {

// Everything the fault handler needs, made before any fault can come.
detail::CrashDir* g_dir = nullptr;
std::string* g_version_json = nullptr;  // already escaped
std::string* g_os_json = nullptr;
std::uint64_t g_pid = 0;
const std::filesystem::path* g_cache = nullptr;  // the folder g_waiting counts
// Readable records in g_cache's "crashes": set at install, raised by each record written,
// counted again where records go.
std::atomic<std::size_t> g_waiting{0};
std::atomic<long long> g_hook_tid{0};  // the last thread whose panic the hook recorded
// Moves from idle to writing to done and is not set back, so a process writes at most one fault
// record.
enum : int { kIdle, kWriting, kDone };
std::atomic<int> g_signal_state{kIdle};
// Static, so a fault handler needs neither the heap nor a large share of its small alternate
// stack.
char g_record[kMaxCrashFileBytes];

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A bounded writer into g_record that may run in a signal handler.
struct Out {
  // Characters past the end are dropped silently, so a full buffer is the one sign that a record
  // may have been cut.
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
  // Digits come out lowest first and are then printed backwards: 0x1f2 is stored as 2, f, 1. The
  // do loop runs once even for zero, giving 0x0.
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
  // Unsigned, so the bytes of non-ASCII UTF-8 text do not turn negative and get mistaken for
  // control characters below 0x20.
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

// Needs the two prepared JSON strings to be set. Frames are joined by a backslash and an n, the
// JSON escape, since a raw newline is invalid inside a string.
std::size_t fault_record(const detail::FaultText& fault, std::uint64_t at_ms, void* const* frames, int frame_count) {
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
  o.put('"');
  // The word and name are written unescaped, so they must be plain literals without quotes or
  // backslashes. On POSIX the message reads, for example, "signal 11 (SIGSEGV)".
  o.raw(fault.word);
  o.put(' ');
  if (fault.hex) o.hex(fault.number);
  else o.decimal(fault.number);
  if (fault.name) {
    o.raw(" (");
    o.raw(fault.name);
    o.put(')');
  }
  o.raw("\",\n");
  o.key("backtrace");
  o.put('"');
  for (int i = 0; i < frame_count; ++i) {
    if (i) o.raw("\\n");
    o.hex(reinterpret_cast<std::uintptr_t>(frames[i]));
  }
  o.raw("\"\n}");
  return static_cast<std::size_t>(o.p - g_record);
}

}  // namespace

namespace detail {

void record_fault(const FaultText& text, bool is_abort) {
  int expected = kIdle;
  // Exactly one thread wins this exchange. The others wait a bounded number of pauses, so a writer
  // that never finishes cannot hang the process.
  if (!g_signal_state.compare_exchange_strong(expected, kWriting)) {
    // Another thread is writing the one record: let it finish before this one ends the process.
    for (int i = 0; i < 2000 && g_signal_state.load() == kWriting; ++i) pause_a_moment();
    return;
  }
  // An unhandled panic is recorded by the hook and then commonly ends in abort on the same thread;
  // that signal would describe the same crash again.
  bool recorded_already = is_abort && g_hook_tid.load() == this_thread_id();
  if (!recorded_already && g_dir && g_waiting.load() < kMaxWaitingCrashes) {
    std::uint64_t at_ms = now_ms();
    void* frames[kFrames];
    int n = stack_frames(frames, kFrames);
    std::size_t size = fault_record(text, at_ms, frames, n);
    char file[64];
    // A size equal to the buffer may mean cut JSON, so it is not written. The count rises only
    // after a successful write.
    if (size < sizeof g_record && write_crash_file(*g_dir, at_ms, g_pid, g_record, size, file)) g_waiting.fetch_add(1);
  }
  g_signal_state.store(kDone);
}

}  // namespace detail

void install_panic_hook(const std::filesystem::path& cache, std::string_view version, std::string_view os) {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  const Crash fixed = crash_from_parts(0, version, os, "", std::nullopt, "", "");
  // Both captures are copies, because the hook outlives this call and the caller's string views.
  panic::install_hook([cache, fixed](std::string_view description, const auto& next) {
    try {
      Crash c = crash_from_parts(now_ms(), fixed.version, fixed.os, current_thread_name(), std::nullopt,
                                 description, detail::stack_text());
      if (store_crash(cache, c)) g_waiting.fetch_add(1);
      // Set even when store_crash declined, so the abort that follows is skipped too. If storing
      // threw, this is not reached and the abort can still leave a record.
      g_hook_tid.store(detail::this_thread_id());
    } catch (...) {
      // Nothing may stop the rest of the chain.
    }
    next(description);
  });
  std::error_code ec;
  std::filesystem::create_directories(cache / "crashes", ec);
  auto dir = std::make_unique<detail::CrashDir>();
  // A true result means failure. Returning here leaves g_dir null and the fault handlers
  // uninstalled.
  if (dir->open(cache / "crashes")) return;  // exceptions are still recorded, by path
  g_version_json = new std::string(escaped(fixed.version));
  g_os_json = new std::string(escaped(fixed.os));
  g_pid = static_cast<std::uint64_t>(fsutil::process_id());
  g_cache = new std::filesystem::path(cache);
  g_waiting.store(read_crashes(cache).size());
  // Kept for the rest of the process: a fault may come at any time.
  g_dir = dir.release();
  // Comes last, because a handler may run at once and reads the strings, the count and the folder
  // set above.
  detail::install_fault_handlers();
}

std::size_t recount_crashes(const std::filesystem::path& cache) {
  const std::size_t n = read_crashes(cache).size();
  // Paths are compared as written, so another spelling of the same folder leaves the handler's
  // count unchanged. Before installation there is nothing to update.
  if (g_cache && *g_cache == cache) g_waiting.store(n);
  return n;
}

}  // namespace sk::report
