// Another process holding the lock: refused while it lives, free the moment it
// ends, even when it is ended without letting go.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/instance/instance.h"
#include "app/instance/lock_file.h"
#include "core/config/files/test_dir.h"

namespace sk::instance {
namespace {

constexpr const wchar_t* kHoldVar = L"SK_TEST_HOLD_INSTANCE_LOCK";

// Started again as the other process: take the lock, say so, then wait to be ended.
const bool g_holding_for_a_test = [] {
  wchar_t folder[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(kHoldVar, folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  auto fd = open_lock_file(std::filesystem::path(folder) / L"instance.lock");
  Error failure;
  if (!fd || try_lock(*fd, failure) != LockTry::Taken) ExitProcess(3);
  DWORD wrote = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &wrote, nullptr);
  Sleep(INFINITE);
  return true;
}();

Timing once() {
  Timing t;
  t.holder_wait = std::chrono::milliseconds(0);
  t.watch = false;
  return t;
}

TEST(InstanceWin32, AnotherProcessHoldsTheLockUntilItEnds) {
  sk::testing::TempDir dir;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr;
  ASSERT_TRUE(CreatePipe(&out_read, &out_write, &inherit, 0));
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);

  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=-*";
  SetEnvironmentVariableW(kHoldVar, dir.path().c_str());
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdOutput = out_write;
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION child{};
  const BOOL started =
      CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child);
  SetEnvironmentVariableW(kHoldVar, nullptr);
  CloseHandle(out_write);
  ASSERT_TRUE(started) << GetLastError();

  char said[8] = {};
  DWORD got = 0;
  const BOOL read = ReadFile(out_read, said, 5, &got, nullptr);
  CloseHandle(out_read);
  if (!read || std::string(said, got) != "held\n") {
    TerminateProcess(child.hProcess, 1);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    FAIL() << "the other process did not take the lock";
  }

  auto refused = acquire_instance(dir.path(), false, Headless{}, once());
  EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(refused));

  // Ended from outside, as a crash would end it: its handle goes, and the lock with it.
  TerminateProcess(child.hProcess, 1);
  WaitForSingleObject(child.hProcess, INFINITE);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  auto taken = acquire_instance(dir.path(), false, Headless{}, once());
  ASSERT_TRUE(std::holds_alternative<Proceed>(taken));
  EXPECT_TRUE(std::get<Proceed>(taken).lock.has_value());
}

}  // namespace
}  // namespace sk::instance
