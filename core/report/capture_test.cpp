/*
 * Exercises crash capture with real crashes, each in a forked child so the test process survives.
 * The child installs the hook over a temporary cache folder and runs a body that throws,
 * terminates, aborts or faults; the parent waits, then reads the records left on disk. Since the
 * hook can be installed once per process, forking also gives every case a fresh install and fresh
 * counters. Special exit codes separate a setup that went wrong from the crash under test.
 */
#include "core/report/capture.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/panic.h"
#include "core/base/thread.h"
#include "core/config/files/test_dir.h"
#include "core/json/codec.h"
#include "core/report/crash.h"

namespace sk::report {
namespace {

// Runs body in a child process with the hook installed over cache; gives its wait status.
template <typename F>
int in_child(const std::filesystem::path& cache, F body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Installed after the fork, so the parent keeps its own signal handlers and an uninstalled
    // hook for the next child to inherit.
    install_panic_hook(cache, "0.1.13", "Linux (x86_64)");
    // A body that returns leads to _exit, which skips the exit handlers and buffered output
    // inherited from the parent and gives status 0.
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // This is the raw wait status; callers need WIFEXITED before reading an exit code, because a
  // child killed by a signal has none.
  return status;
}

// A store to a read-only page: a real fault that no sanitizer check stops first.
[[gnu::noinline]] void fault() {
  void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Exit code 4 marks a failed mapping, so it is not confused with a crash.
  if (page == MAP_FAILED) ::_exit(4);
  *static_cast<volatile int*>(page) = 1;
}

TEST(CrashCapture, AThreadThatThrowsLeavesOneRecord) {
  sk::testing::TempDir cache;
  int status = in_child(cache.path(), [] {
    auto t = Thread::spawn("skerrivale-runtime", [] { throw std::runtime_error("the map is empty"); });
    // Exit code 3 means the thread could not be started. Status 0 below therefore also shows that
    // an exception leaving a spawned thread is recorded without ending the process.
    if (!t) ::_exit(3);
    t->join();
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto got = read_crashes(cache.path());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(crash_summary(got[0].crash), "thread 'skerrivale-runtime' panicked: the map is empty");
  EXPECT_EQ(got[0].crash.version, "0.1.13");
  EXPECT_EQ(got[0].crash.os, "Linux (x86_64)");
  EXPECT_FALSE(got[0].crash.backtrace.empty());
  EXPECT_GT(got[0].crash.at_ms, 0u);
}

TEST(CrashCapture, FatalSignalsLeaveOneRecordThenDieAsBefore) {
  const struct {
    const char* name;
    void (*die)();
    const char* message;
  } cases[] = {
      {"fault on a spawned thread", [] {
         auto t = Thread::spawn("skerrivale-hooks", [] { fault(); });
         if (t) t->join();
       }, "signal 11 (SIGSEGV)"},
      {"abort on the main thread", [] { std::abort(); }, "signal 6 (SIGABRT)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sk::testing::TempDir cache;
    int status = in_child(cache.path(), c.die);
    // Whoever handled the signal before (the default, or a sanitizer's) still ended the child.
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto got = read_crashes(cache.path());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].crash.message, c.message);
    EXPECT_FALSE(got[0].crash.location.has_value());
    // The expected thread name hangs on the word "spawned" in the case's name, so renaming a case
    // can change what is checked.
    EXPECT_EQ(got[0].crash.thread, std::string(c.name).find("spawned") != std::string::npos ? "skerrivale-hooks" : "main");
    // Passes when the text begins with 0x: a fault record holds bare return addresses, since
    // turning them into symbols could allocate inside the handler.
    EXPECT_EQ(got[0].crash.backtrace.rfind("0x", 0), 0u) << got[0].crash.backtrace;
  }
}

TEST(CrashCapture, AnUncaughtExceptionIsOneRecordNotTwo) {
  sk::testing::TempDir cache;
  in_child(cache.path(), [] {
    // Termination calls the panic hook, which writes the record, and then aborts on the same
    // thread. SIGABRT reaches the fault handler too, which must recognise the thread and add
    // nothing.
    panic::install_terminate_handler();
    std::thread([] { throw std::logic_error("nobody caught this"); }).join();
  });
  const auto got = read_crashes(cache.path());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].crash.message, "nobody caught this");
  // A plain std::thread is given no name here, unlike those started through Thread::spawn.
  EXPECT_EQ(got[0].crash.thread, "unnamed");
}

TEST(CrashCapture, APanicWithoutATextIsStoredAsHavingNoMessage) {
  const struct {
    const char* name;
    void (*die)();
  } cases[] = {
      {"a thrown int", [] { (void)Thread::spawn("skerrivale-x", [] { throw 7; })->join(); }},
      {"terminate with nothing thrown", [] {
         panic::install_terminate_handler();
         std::terminate();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sk::testing::TempDir cache;
    in_child(cache.path(), c.die);
    const auto got = read_crashes(cache.path());
    ASSERT_EQ(got.size(), 1u);
    // Neither an int nor a bare terminate carries a description, so the stored message must be
    // this fixed text and not an empty string.
    EXPECT_EQ(got[0].crash.message, "a panic with no message");
  }
}

// The fault handler cannot list the folder: it goes by the count kept where records go.
TEST(CrashCapture, OnceTheWaitingRecordsAreSentOrLetGoAFaultIsRecordedAgain) {
  const struct {
    const char* name;
    void (*records_go)(const std::filesystem::path& cache);
  } cases[] = {
      {"let go", [](const std::filesystem::path& cache) { delete_crashes(cache); }},
      {"sent", [](const std::filesystem::path& cache) {
         for (const auto& s : read_crashes(cache)) std::filesystem::remove(s.file);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sk::testing::TempDir cache;
    // Fills the folder to the limit before the child installs the hook, so the handler's count
    // starts at the point where a fault would be ignored.
    for (std::uint64_t t = 1; t <= kMaxWaitingCrashes; ++t)
      ASSERT_TRUE(store_crash(cache.path(), crash_from_parts(t, "v", "o", "t", std::nullopt, "m", "")));
    // As in the program: the hook is in place before the records go.
    int status = in_child(cache.path(), [&] {
      c.records_go(cache.path());
      // Must run in the child, because the count lives in that process's memory; deleting the
      // files alone leaves it at the limit and the fault would go unrecorded. Exit code 5 reports
      // records still found.
      if (recount_crashes(cache.path()) != 0) ::_exit(5);
      fault();
    });
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << "records were still counted";
    const auto got = read_crashes(cache.path());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].crash.message, "signal 11 (SIGSEGV)");
  }
}

TEST(CrashCapture, WithFiveWaitingACrashWritesNothing) {
  sk::testing::TempDir cache;
  for (std::uint64_t t = 1; t <= kMaxWaitingCrashes; ++t) ASSERT_TRUE(store_crash(cache.path(), crash_from_parts(t, "v", "o", "t", std::nullopt, "m", "")));
  // The plus sign turns each lambda into a plain function pointer, giving the list one element
  // type. One body takes the fault path and the other the panic path, as each applies the limit
  // separately.
  for (void (*die)() : {+[] { fault(); }, +[] { (void)Thread::spawn("x", [] { throw std::runtime_error("x"); })->join(); }})
    in_child(cache.path(), die);
  EXPECT_EQ(read_crashes(cache.path()).size(), kMaxWaitingCrashes);
  // read_crashes finds readable records, so files are counted as well, to catch a partial or stray
  // one left in the folder.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(cache / "crashes")) ++files;
  EXPECT_EQ(files, kMaxWaitingCrashes);
}

}  // namespace
}  // namespace sk::report
