#include "platform/windows/input/input_win32.h"

#include <windows.h>

#include <string_view>
#include <vector>

namespace sk::windows {

namespace {

INPUT to_input(const InputRecord& r) {
  INPUT in{};
  in.type = r.type;
  if (r.type == INPUT_MOUSE) {
    in.mi.dx = r.dx;
    in.mi.dy = r.dy;
    in.mi.mouseData = r.mouse_data;
    in.mi.dwFlags = r.flags;
    in.mi.time = 0;
    in.mi.dwExtraInfo = r.extra_info;
  } else {
    in.ki.wVk = r.vk;
    in.ki.wScan = r.scan;
    in.ki.dwFlags = r.flags;
    in.ki.time = 0;
    in.ki.dwExtraInfo = r.extra_info;
  }
  return in;
}

}  // namespace

void* foreground_layout() {
  const HWND front = GetForegroundWindow();
  return GetKeyboardLayout(front ? GetWindowThreadProcessId(front, nullptr) : 0);
}

HookSystem::KeyText key_text(std::uint32_t vk, std::uint32_t scan, const std::array<std::uint8_t, 256>& state,
                             std::uint32_t flags, void* layout) {
  std::array<wchar_t, 8> buf{};
  const int r = ToUnicodeEx(vk, scan, state.data(), buf.data(), static_cast<int>(buf.size()), flags,
                            static_cast<HKL>(layout));
  const std::u16string_view units(reinterpret_cast<const char16_t*>(buf.data()), buf.size());
  return {key_text_of_units(units, r), r};
}

std::uint32_t send_input_calls(const SendInputCalls& calls) {
  std::uint32_t sent = 0;
  std::vector<INPUT> inputs;
  for (std::size_t i = 0; i < calls.calls(); ++i) {
    inputs.clear();
    for (const InputRecord& r : calls.call(i)) inputs.push_back(to_input(r));
    if (inputs.empty()) continue;
    sent += SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  }
  return sent;
}

}  // namespace sk::windows
