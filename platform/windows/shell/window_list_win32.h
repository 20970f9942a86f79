#pragma once
// This computer's top-level windows as Win32 gives them: the entries of one listing
// and the icons they name. Windows only.

#include <winsock2.h>  // before windows.h, as asio needs
#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/api/platform.h"

namespace sk::windows::window_list {

// The icon drawn into a 64 x 64 picture of straight RGBA (16384 bytes), or none.
std::optional<std::vector<std::uint8_t>> icon_to_bitmap(HICON icon);

// A fresh listing: at most 200 entries in EnumWindows' order, and the store of the
// icons they name. Never fails; what cannot be read stays empty or absent.
WindowListing list_windows();

}  // namespace sk::windows::window_list
