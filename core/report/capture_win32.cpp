// Crash capture's system half on Win32: CaptureStackBackTrace and an unhandled-
// exception filter in front of the one that was there before.

#include <windows.h>

#include <fmt/format.h>

#include "core/config/files/files.h"
#include "core/report/capture.h"
#include "core/report/capture_system.h"

namespace sk::report {

namespace {

// What GCC's SEH unwinder raises for a C++ throw: such a failure is a panic, and
// the panic hook records it.
constexpr DWORD kGccThrow = 0x20474343;
constexpr DWORD kGccUnwind = 0x21474343;

LPTOP_LEVEL_EXCEPTION_FILTER g_previous = nullptr;

const char* exception_name(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "EXCEPTION_ACCESS_VIOLATION";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case EXCEPTION_BREAKPOINT: return "EXCEPTION_BREAKPOINT";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case EXCEPTION_FLT_INVALID_OPERATION: return "EXCEPTION_FLT_INVALID_OPERATION";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case EXCEPTION_IN_PAGE_ERROR: return "EXCEPTION_IN_PAGE_ERROR";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case EXCEPTION_INT_OVERFLOW: return "EXCEPTION_INT_OVERFLOW";
    case EXCEPTION_NONCONTINUABLE_EXCEPTION: return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
    case EXCEPTION_PRIV_INSTRUCTION: return "EXCEPTION_PRIV_INSTRUCTION";
    case EXCEPTION_STACK_OVERFLOW: return "EXCEPTION_STACK_OVERFLOW";
    default: return nullptr;
  }
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
  const DWORD saved = GetLastError();
  const DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
  if (code != kGccThrow && code != kGccUnwind)
    detail::record_fault({"exception", code, true, exception_name(code)}, false);
  SetLastError(saved);
  // Then whatever was there before, as if this filter had never been.
  if (g_previous) return g_previous(info);
  return EXCEPTION_CONTINUE_SEARCH;
}

// "skerrivale.exe+0x1f2c" for an address inside a module, else the address.
std::string frame_text(void* address) {
  HMODULE module = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCWSTR>(address), &module) &&
      module) {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
      std::wstring_view full(path, n);
      const std::size_t slash = full.find_last_of(L"\\/");
      if (slash != std::wstring_view::npos) full.remove_prefix(slash + 1);
      const auto offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
      return fmt::format("{}+{:#x}", *fsutil::utf8_of_wide(full, /*lossy=*/true), offset);
    }
  }
  return fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(address));
}

}  // namespace

std::string os_text() { return "Windows (x86_64)"; }

namespace detail {

long long this_thread_id() { return static_cast<long long>(GetCurrentThreadId()); }

std::string stack_text() {
  void* frames[kFrames];
  const int n = stack_frames(frames, kFrames);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += '\n';
    out += frame_text(frames[i]);
  }
  return out;
}

int stack_frames(void** frames, int capacity) {
  return static_cast<int>(CaptureStackBackTrace(0, static_cast<DWORD>(capacity), frames, nullptr));
}

void pause_a_moment() { Sleep(1); }

void install_fault_handlers() {
  // The first capture loads what it needs, before a fault can come.
  void* warm[1];
  stack_frames(warm, 1);
  g_previous = SetUnhandledExceptionFilter(&on_unhandled_exception);
}

}  // namespace detail

}  // namespace sk::report
