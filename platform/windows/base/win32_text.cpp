#include "platform/windows/base/win32_text.h"

#include <fmt/format.h>

#include "core/sys/wide.h"

namespace sk::windows {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring wide_of(std::string_view utf8) {
  const std::u16string u = to_wide(utf8);
  return std::wstring(reinterpret_cast<const wchar_t*>(u.data()), u.size());
}

std::string utf8_of(std::wstring_view units) {
  return from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(units.data()), units.size()));
}

std::string system_message(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n && text) out = utf8_of(std::wstring_view(text, n));
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  if (out.empty()) out = fmt::format("Windows error {}", code);
  return out;
}

Error last_error(std::string_view what) {
  const DWORD code = GetLastError();
  return Error(fmt::format("{}: {}", what, system_message(code)));
}

}  // namespace sk::windows
