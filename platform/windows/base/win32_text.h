#pragma once
// Small bridges between our UTF-8 texts and Win32's wide strings and error codes.
// Windows only.

#include <windows.h>

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace sk::windows {

std::wstring wide_of(std::string_view utf8);
std::string utf8_of(std::wstring_view units);

// The system's sentence for an error code, without its trailing line break.
std::string system_message(DWORD code);
// "{what}: {the system's sentence}" for GetLastError() as it stands.
Error last_error(std::string_view what);

}  // namespace sk::windows
