// A thread that used up its stack still leaves a crash record, provided it set up its signal
// stack: the fault handler needs a stack to run on. Run with ASAN_OPTIONS=use_sigaltstack=0,
// since AddressSanitizer would give every thread a signal stack of its own.

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "core/base/thread.h"
#include "core/config/files/test_dir.h"
#include "core/report/capture.h"
#include "core/report/crash.h"

namespace sk::report {
namespace {

// Each call keeps a page of its own on the stack until the stack runs out: the
// recursion without end is the point, so its warning is off here alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
[[gnu::noinline]] int deeper(int n) {
  volatile char page[4096];
  page[0] = static_cast<char>(n);
  page[sizeof page - 1] = page[0];
  return deeper(n + 1) + page[sizeof page - 1];
}
#pragma GCC diagnostic pop

int crash_in_child(const std::filesystem::path& cache, bool signal_stack) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    install_panic_hook(cache, "0.1.13", "Linux (x86_64)");
    std::thread([signal_stack] {
      set_thread_name("skerrivale-tray");
      if (signal_stack) set_up_signal_stack();
      ::_exit(deeper(0));
    }).join();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(UsedUpStack, AThreadWithItsSignalStackLeavesARecordAndOneWithoutNone) {
  for (const bool signal_stack : {true, false}) {
    SCOPED_TRACE(signal_stack ? "with its signal stack" : "without one");
    sk::testing::TempDir cache;
    const int status = crash_in_child(cache.path(), signal_stack);
    // Whoever handled the signal before (the default, or a sanitizer's) still ended the child.
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto got = read_crashes(cache.path());
    if (!signal_stack) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].crash.message, "signal 11 (SIGSEGV)");
    EXPECT_EQ(got[0].crash.thread, "skerrivale-tray");
  }
}

}  // namespace
}  // namespace sk::report
