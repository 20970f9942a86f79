#pragma once
// The Win32 numbers the pure cores decide with, as Microsoft documents them, so the
// cores build and run without windows.h.

#include <cstdint>

namespace sk::windows::win32 {

// Window messages.
inline constexpr std::uint32_t kWmKeyDown = 0x0100, kWmKeyUp = 0x0101, kWmSysKeyDown = 0x0104,
                               kWmSysKeyUp = 0x0105;
inline constexpr std::uint32_t kWmMouseMove = 0x0200, kWmLButtonDown = 0x0201, kWmLButtonUp = 0x0202,
                               kWmRButtonDown = 0x0204, kWmRButtonUp = 0x0205, kWmMButtonDown = 0x0207,
                               kWmMButtonUp = 0x0208, kWmMouseWheel = 0x020A, kWmXButtonDown = 0x020B,
                               kWmXButtonUp = 0x020C, kWmMouseHWheel = 0x020E;

// Low-level hook flags.
inline constexpr std::uint32_t kLlmhfInjected = 0x01;
inline constexpr std::uint32_t kLlkhfExtended = 0x01, kLlkhfInjected = 0x10;

// Virtual keys.
inline constexpr std::uint32_t kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12, kVkPause = 0x13,
                               kVkCapital = 0x14, kVkSpace = 0x20, kVkLWin = 0x5B, kVkRWin = 0x5C,
                               kVkNumLock = 0x90, kVkLShift = 0xA0, kVkRShift = 0xA1,
                               kVkLControl = 0xA2, kVkRControl = 0xA3, kVkLMenu = 0xA4,
                               kVkRMenu = 0xA5, kVkUnassigned = 0xE8, kVkPacket = 0xE7;

// MapVirtualKeyExW kinds.
inline constexpr std::uint32_t kMapVkToVsc = 0, kMapVscToVkEx = 3, kMapVkToVscEx = 4;

// SendInput records.
inline constexpr std::uint32_t kInputMouse = 0, kInputKeyboard = 1;
inline constexpr std::uint32_t kMouseMove = 0x0001, kMouseLeftDown = 0x0002, kMouseLeftUp = 0x0004,
                               kMouseRightDown = 0x0008, kMouseRightUp = 0x0010,
                               kMouseMiddleDown = 0x0020, kMouseMiddleUp = 0x0040, kMouseXDown = 0x0080,
                               kMouseXUp = 0x0100, kMouseWheel = 0x0800, kMouseHWheel = 0x1000,
                               kMouseVirtualDesk = 0x4000, kMouseAbsolute = 0x8000;
inline constexpr std::uint32_t kXButton1 = 1, kXButton2 = 2;
inline constexpr std::uint32_t kKeyExtended = 0x1, kKeyUp = 0x2, kKeyUnicode = 0x4, kKeyScanCode = 0x8;

// Raw input.
inline constexpr std::uint32_t kRimTypeMouse = 0, kRimTypeKeyboard = 1;
inline constexpr std::uint16_t kRiKeyBreak = 1, kRiKeyE0 = 2, kRiKeyE1 = 4;
inline constexpr std::uint16_t kMouseMoveAbsolute = 1;

// Power broadcasts.
inline constexpr std::uint32_t kPbtApmSuspend = 4, kPbtApmResumeSuspend = 7, kPbtApmResumeAutomatic = 0x12;

// SetThreadExecutionState.
inline constexpr std::uint32_t kEsSystemRequired = 0x1, kEsDisplayRequired = 0x2,
                               kEsContinuous = 0x80000000;

// Extended window styles.
inline constexpr std::uint32_t kWsExToolWindow = 0x80, kWsExAppWindow = 0x40000,
                               kWsExNoActivate = 0x08000000;

}  // namespace sk::windows::win32
