/*
 * Makes a separate program fail in a chosen way and checks the crash records it leaves behind.
 * in_child starts that program over a cache folder, waits for it and hands back its exit code; the
 * tests then look in the folder with read_crashes. The failure needs its own process because a
 * fault or an uncaught exception ends the process it happens in. Each test that starts the child
 * has its own TempDir, so no records carry over from one test to another.
 */
#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/config/files/test_dir.h"
#include "core/report/capture.h"
#include "core/report/crash.h"

namespace sk::report {
namespace {

// Runs the child program over cache, failing the way `kind` names; gives its exit code.
DWORD in_child(const std::filesystem::path& cache, const wchar_t* kind) {
  wchar_t own[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, own, MAX_PATH);
  // A result equal to MAX_PATH means the path was cut short to fit, so it counts as a failure just
  // as 0 does.
  if (n == 0 || n >= MAX_PATH) ADD_FAILURE() << "the test program's own path is unknown";
  const std::filesystem::path child = std::filesystem::path(std::wstring(own, n)).parent_path() / SK_CRASH_CHILD;
  // The quotes keep a path with blanks in one argument, as the child exits with 2 unless it gets
  // exactly two after its own name. CreateProcessW may write to this buffer, so it cannot be
  // const.
  std::wstring line = L"\"" + child.native() + L"\" \"" + cache.native() + L"\" " + kind;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(child.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "could not start the child: " << GetLastError();
    return 0xFFFFFFFF;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

TEST(CrashCaptureWin32, TheSystemIsNamedForTheRecords) { EXPECT_EQ(os_text(), "Windows (x86_64)"); }

TEST(CrashCaptureWin32, AThreadThatThrowsLeavesOneRecord) {
  sk::testing::TempDir cache;
  EXPECT_EQ(in_child(cache.path(), L"throw"), 0u);
  const auto got = read_crashes(cache.path());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(crash_summary(got[0].crash), "thread 'skerrivale-runtime' panicked: the map is empty");
  EXPECT_EQ(got[0].crash.version, "0.1.13");
  EXPECT_EQ(got[0].crash.os, "Windows (x86_64)");
  EXPECT_NE(got[0].crash.backtrace.find(".exe+0x"), std::string::npos) << got[0].crash.backtrace;
  EXPECT_GT(got[0].crash.at_ms, 0u);
}

TEST(CrashCaptureWin32, AnAccessViolationLeavesOneRecordThenEndsTheProcess) {
  sk::testing::TempDir cache;
  // The fault still ends the process once the record is written, so the exit code is the
  // exception's own.
  EXPECT_EQ(in_child(cache.path(), L"fault"), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  const auto got = read_crashes(cache.path());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].crash.message, "exception 0xc0000005 (EXCEPTION_ACCESS_VIOLATION)");
  EXPECT_EQ(got[0].crash.thread, "skerrivale-hooks");
  EXPECT_FALSE(got[0].crash.location.has_value());
  EXPECT_EQ(got[0].crash.backtrace.rfind("0x", 0), 0u) << got[0].crash.backtrace;
}

TEST(CrashCaptureWin32, AnUncaughtExceptionIsOneRecordNotTwo) {
  sk::testing::TempDir cache;
  EXPECT_NE(in_child(cache.path(), L"uncaught"), 0u);
  const auto got = read_crashes(cache.path());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].crash.message, "nobody caught this");
  EXPECT_EQ(got[0].crash.thread, "unnamed");
}

TEST(CrashCaptureWin32, WithFiveWaitingACrashWritesNothing) {
  sk::testing::TempDir cache;
  for (std::uint64_t t = 1; t <= kMaxWaitingCrashes; ++t)
    ASSERT_TRUE(store_crash(cache.path(), crash_from_parts(t, "v", "o", "t", std::nullopt, "m", "")));
  for (const wchar_t* kind : {L"fault", L"throw"}) in_child(cache.path(), kind);
  EXPECT_EQ(read_crashes(cache.path()).size(), kMaxWaitingCrashes);
  std::size_t files = 0;
  // read_crashes passes over ".part" files and unreadable records, so the folder's entries are
  // counted as well.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(cache / "crashes")) ++files;
  EXPECT_EQ(files, kMaxWaitingCrashes);
}

}  // namespace
}  // namespace sk::report
