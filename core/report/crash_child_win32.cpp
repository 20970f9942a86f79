// A program the crash capture tests run as a child: it installs the hook over the
// cache folder it is given and then fails in the way it is told.

#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/base/panic.h"
#include "core/base/thread.h"
#include "core/report/capture.h"

namespace {

// A store to a read-only page: a real access violation.
[[gnu::noinline]] void fault() {
  void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
  if (!page) ExitProcess(4);
  *static_cast<volatile int*>(page) = 1;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 3) return 2;
  // No crash dialog: the test only wants the record and the exit.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  const std::filesystem::path cache(argv[1]);
  const std::wstring kind = argv[2];
  sk::report::install_panic_hook(cache, "0.1.13", sk::report::os_text());
  if (kind == L"throw") {
    auto t = sk::Thread::spawn("skerrivale-runtime", [] { throw std::runtime_error("the map is empty"); });
    if (!t) return 3;
    t->join();
    return 0;
  }
  if (kind == L"fault") {
    auto t = sk::Thread::spawn("skerrivale-hooks", [] { fault(); });
    if (t) t->join();
    return 0;
  }
  if (kind == L"uncaught") {
    sk::panic::install_terminate_handler();
    std::thread([] { throw std::logic_error("nobody caught this"); }).join();
    return 0;
  }
  return 2;
}
