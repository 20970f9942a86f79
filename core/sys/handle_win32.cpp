/*
 * Turns Win32 error codes into Error values with readable text, and gives OwnedHandle its moving
 * and closing.
 */
#include "core/sys/handle_win32.h"

#include <windows.h>

#include <iterator>
#include <utility>

#include "core/sys/wide.h"

namespace sk::windows {

Error win32_error(unsigned long code) {
  wchar_t buf[512];
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                                   static_cast<DWORD>(std::size(buf)), nullptr);
  // When the system has no text for the code, n is 0 and the bare number is reported below.
  std::string text = from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return Error::format("os error {}", code);
  if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return Error::format("{} (os error {})", text, code);
}

Error last_win32_error() { return win32_error(::GetLastError()); }

OwnedHandle& OwnedHandle::operator=(OwnedHandle&& o) noexcept {
  if (this != &o) {
    // Closes the old handle first; the check above keeps a self-move from closing its own.
    reset();
    h_ = o.release();
  }
  return *this;
}

bool OwnedHandle::valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

// Leaves null behind, so the destructor of a moved-from owner closes nothing.
NativeHandle OwnedHandle::release() { return std::exchange(h_, nullptr); }

void OwnedHandle::reset() {
  if (valid()) ::CloseHandle(h_);
  h_ = nullptr;
}

}  // namespace sk::windows
