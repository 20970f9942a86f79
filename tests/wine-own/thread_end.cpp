// A program with none of this project's code: a thread says it is done and ends, and the
// process ends the moment it hears so. Under wine such a process is now and then killed at its
// end (137): wine stops the thread on its way out, at times while it holds the C library's loader
// lock, and the process's unix exit waits for that lock until the wine server kills it. With
// SK_WAIT_FOR_THE_THREAD=1 the process first waits until the system has seen the thread end, as
// the project's joins do, and ends cleanly.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

HANDLE g_done = nullptr;

DWORD WINAPI body(void*) {
  SetEvent(g_done);
  return 0;
}

}  // namespace

int main() {
  const char* wait = std::getenv("SK_WAIT_FOR_THE_THREAD");
  // The line first: once the thread runs, nothing may stand between its word and the end.
  std::puts("[  PASSED  ] a thread ends as its process ends");
  std::fflush(stdout);
  g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, body, nullptr, 0, nullptr);
  if (!g_done || !thread) return 1;
  WaitForSingleObject(g_done, INFINITE);
  if (wait && wait[0] == '1') WaitForSingleObject(thread, INFINITE);
  ExitProcess(0);
}
