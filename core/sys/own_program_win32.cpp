#include "core/sys/own_program.h"

#include <windows.h>

#include <string>

namespace sk::windows {

std::optional<std::filesystem::path> own_program_path() {
  // GetModuleFileNameW cuts a long path to the buffer without an error: grow until it fits.
  std::wstring buf(MAX_PATH, L'\0');
  for (int i = 0; i < 6; ++i) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    buf.assign(buf.size() * 2, L'\0');
  }
  return std::nullopt;
}

}  // namespace sk::windows
