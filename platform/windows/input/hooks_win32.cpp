#include "platform/windows/input/hooks_win32.h"

#include <winsock2.h>  // before windows.h, as asio needs
#include <windows.h>

#include <array>
#include <exception>
#include <string_view>
#include <vector>

#include "core/base/log.h"
#include "core/base/thread.h"
#include "platform/windows/base/helpers.h"
#include "core/sys/wide.h"

namespace sk::windows {

namespace {

constexpr std::string_view kTarget = "skerrivale_platform::windows";
constexpr std::string_view kGuardTarget = "skerrivale_platform";
constexpr wchar_t kClassName[] = L"SkerrivaleInputSink";
constexpr UINT_PTR kTimerId = 1;

std::optional<DWORD> integrity_of(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  std::optional<DWORD> level;
  DWORD size = 0;
  GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
  if (size > 0) {
    std::vector<std::uint8_t> buf(size);
    if (GetTokenInformation(token, TokenIntegrityLevel, buf.data(), size, &size)) {
      const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buf.data());
      const PUCHAR count = GetSidSubAuthorityCount(label->Label.Sid);
      if (count && *count > 0) level = *GetSidSubAuthority(label->Label.Sid, *count - 1u);
    }
  }
  CloseHandle(token);
  return level;
}

std::string error_text(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string text = n ? from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n)) : std::string();
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace

std::optional<std::string> elevated_owner(void* window) {
  const HWND w = static_cast<HWND>(window);
  if (!w) return std::nullopt;
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == 0 || pid == GetCurrentProcessId()) return std::nullopt;
  const auto own = integrity_of(GetCurrentProcess());
  if (!own) return std::nullopt;
  const HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!p) {
    if (GetLastError() == ERROR_ACCESS_DENIED) return std::string(kAppFallbackName);
    return std::nullopt;
  }
  const auto level = integrity_of(p);
  std::array<wchar_t, 260> path{};
  DWORD n = static_cast<DWORD>(path.size());
  std::string name(kAppFallbackName);
  if (QueryFullProcessImageNameW(p, 0, path.data(), &n)) {
    name = program_name_of_path(from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(path.data()), n)));
  }
  CloseHandle(p);
  if (level && *own >= *level) return std::nullopt;
  return name;
}

// ---- the thread's own state, reached from the hook procedures through a thread-local

struct HooksThread::State final : HookSystem {
  std::shared_ptr<platform::CallbackSlots> slots;
  HookFlags& flags;
  std::atomic<bool>& running;
  HookTally& tally;
  HookCore core;
  HANDLE thread = nullptr;
  DWORD thread_id = 0;
  HWND window = nullptr;
  HHOOK mouse_hook = nullptr, keyboard_hook = nullptr;
  HWINEVENTHOOK desktop_hook = nullptr;
  // Set-up's outcome, for start(): 1 running, -1 failed.
  std::atomic<int> setup{0};

  State(std::shared_ptr<platform::CallbackSlots> s, HookFlags& f, std::atomic<bool>& r, HookTally& t)
      : slots(std::move(s)), flags(f), running(r), tally(t), core(*slots, flags, *this) {}

  std::uint32_t map_virtual_key(std::uint32_t code, std::uint32_t kind) override {
    return MapVirtualKeyExW(code, kind, static_cast<HKL>(foreground_layout()));
  }
  bool async_key_down(std::uint32_t vk) override { return (GetAsyncKeyState(static_cast<int>(vk)) & 0x8000) != 0; }
  bool caps_toggled() override { return (GetKeyState(VK_CAPITAL) & 1) != 0; }
  KeyText key_text(std::uint32_t vk, std::uint32_t scan, const std::array<std::uint8_t, 256>& state,
                   std::uint32_t flags) override {
    return windows::key_text(vk, scan, state, flags, foreground_layout());
  }
  std::optional<HookFlags::Point> cursor_position() override {
    POINT p;
    if (!GetCursorPos(&p)) return std::nullopt;
    return HookFlags::Point{p.x, p.y};
  }
  bool on_a_monitor(HookFlags::Point p) override {
    return MonitorFromPoint(POINT{p.x, p.y}, MONITOR_DEFAULTTONULL) != nullptr;
  }
  bool elevated_under_cursor() override {
    POINT p;
    return GetCursorPos(&p) && elevated_owner(WindowFromPoint(p)).has_value();
  }
  bool elevated_in_front() override { return elevated_owner(GetForegroundWindow()).has_value(); }
  bool register_raw(USHORT usage) {
    RAWINPUTDEVICE d{};
    d.usUsagePage = 1;
    d.usUsage = usage;
    d.dwFlags = RIDEV_INPUTSINK;
    d.hwndTarget = window;
    return RegisterRawInputDevices(&d, 1, sizeof d) != FALSE;
  }
  bool register_raw_mouse() override { return register_raw(2); }
  bool register_raw_keyboard() override { return register_raw(6); }
  bool reinstall_hook(Hook hook) override;

  DWORD run();
};

namespace {

thread_local HooksThread::State* t_state = nullptr;

void log_panic(std::string_view what) {
  log::error(kGuardTarget, "the {} panicked; its event was let by untouched", what);
}

LRESULT CALLBACK mouse_proc(int code, WPARAM wparam, LPARAM lparam) {
  HooksThread::State* s = t_state;
  if (code != HC_ACTION || !s) return CallNextHookEx(nullptr, code, wparam, lparam);
  try {
    const auto* m = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
    const MouseHookEvent e{static_cast<std::uint32_t>(wparam), static_cast<std::uint32_t>(m->mouseData), m->flags,
                           m->dwExtraInfo};
    const bool injected = (m->flags & LLMHF_INJECTED) != 0;
    if (injected && m->dwExtraInfo == kInjectionMarker) {
      s->tally.mouse_marked.fetch_add(1, std::memory_order_relaxed);
    } else if (injected) {
      s->tally.mouse_injected_unmarked.fetch_add(1, std::memory_order_relaxed);
    } else {
      s->tally.mouse_device.fetch_add(1, std::memory_order_relaxed);
      if (wparam == WM_MOUSEMOVE) s->tally.mouse_device_moves.fetch_add(1, std::memory_order_relaxed);
    }
    const HookAnswer a = s->core.on_mouse(e);
    if (a.swallow) {
      if (wparam == WM_MOUSEMOVE) s->tally.mouse_moves_held.fetch_add(1, std::memory_order_relaxed);
      return 1;
    }
  } catch (...) {
    log_panic("mouse hook");
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT CALLBACK keyboard_proc(int code, WPARAM wparam, LPARAM lparam) {
  HooksThread::State* s = t_state;
  if (code != HC_ACTION || !s) return CallNextHookEx(nullptr, code, wparam, lparam);
  try {
    const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    const KeyHookEvent e{static_cast<std::uint32_t>(wparam), k->vkCode, k->scanCode, k->flags, k->dwExtraInfo};
    const bool injected = (k->flags & LLKHF_INJECTED) != 0;
    if (injected && k->dwExtraInfo == kInjectionMarker) {
      LARGE_INTEGER now;
      QueryPerformanceCounter(&now);
      s->tally.last_marked_key_at.store(now.QuadPart, std::memory_order_relaxed);
      s->tally.key_marked.fetch_add(1, std::memory_order_relaxed);
    } else if (injected) {
      s->tally.key_injected_unmarked.fetch_add(1, std::memory_order_relaxed);
    } else {
      s->tally.key_device.fetch_add(1, std::memory_order_relaxed);
    }
    const HookAnswer a = s->core.on_key(e);
    if (a.mask_tap) {
      SendInputCalls tap;
      for (const InputRecord& r : mask_tap_records()) tap.records.push_back(r);
      tap.end_call();
      send_input_calls(tap);
    }
    if (a.swallow) return 1;
  } catch (...) {
    log_panic("keyboard hook");
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

void CALLBACK desktop_proc(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) {
  HooksThread::State* s = t_state;
  if (!s) return;
  try {
    s->core.on_desktop_switch();
  } catch (...) {
    log_panic("desktop switch hook");
  }
}

void on_input(HooksThread::State& s, LPARAM lparam) {
  // RAWINPUT of a mouse is the largest record asked for: a 24-byte header and 24 bytes of data.
  alignas(8) std::array<std::uint8_t, 48> buf{};
  UINT size = static_cast<UINT>(buf.size());
  const UINT got = GetRawInputData(reinterpret_cast<HRAWINPUT>(lparam), RID_INPUT, buf.data(), &size,
                                   sizeof(RAWINPUTHEADER));
  if (got == static_cast<UINT>(-1) || got == 0) return;
  const auto raw = parse_raw_input(std::span<const std::uint8_t>(buf.data(), got));
  if (!raw) return;
  if (const auto* m = std::get_if<RawMouse>(&*raw)) {
    auto& n = m->extra_info == kInjectionMarker ? s.tally.raw_mouse_marked
              : m->device                       ? s.tally.raw_mouse_device
                                                : s.tally.raw_mouse_other;
    n.fetch_add(1, std::memory_order_relaxed);
  } else {
    const auto& k = std::get<RawKeyboard>(*raw);
    auto& n = k.extra_info == kInjectionMarker ? s.tally.raw_key_marked
              : k.device                       ? s.tally.raw_key_device
                                               : s.tally.raw_key_other;
    n.fetch_add(1, std::memory_order_relaxed);
  }
  s.core.on_raw(*raw);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  HooksThread::State* s = t_state;
  if (!s) return DefWindowProcW(hwnd, msg, wparam, lparam);
  try {
    switch (msg) {
      case WM_INPUT:
        on_input(*s, lparam);
        break;
      case WM_TIMER:
        if (wparam != kTimerId) break;
        s->core.on_timer();
        return 0;
      case WM_ENDSESSION:
        if (wparam) platform::call_system_event(*s->slots, 3);
        return 0;
      case WM_DISPLAYCHANGE:
        platform::call_display_change(*s->slots);
        return 0;
      case WM_POWERBROADCAST:
        if (const auto kind = power_event_of(static_cast<std::uint32_t>(wparam))) {
          platform::call_system_event(*s->slots, *kind);
        }
        return TRUE;
      default:
        break;
    }
  } catch (...) {
    log_panic("input window");
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

DWORD WINAPI thread_main(LPVOID arg) { return static_cast<HooksThread::State*>(arg)->run(); }

}  // namespace

bool HooksThread::State::reinstall_hook(Hook hook) {
  HHOOK& h = hook == Hook::Mouse ? mouse_hook : keyboard_hook;
  if (h) UnhookWindowsHookEx(h);
  h = SetWindowsHookExW(hook == Hook::Mouse ? WH_MOUSE_LL : WH_KEYBOARD_LL,
                        hook == Hook::Mouse ? mouse_proc : keyboard_proc, GetModuleHandleW(nullptr), 0);
  return h != nullptr;
}

DWORD HooksThread::State::run() {
  set_thread_name("skerrivale-hooks");
  t_state = this;
  const HINSTANCE module = GetModuleHandleW(nullptr);
  const auto fail = [&](std::string_view text) {
    log::error(kTarget, "{}", text);
    setup.store(-1);
    t_state = nullptr;
    return DWORD{1};
  };
  WNDCLASSW wc{};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = module;
  wc.lpszClassName = kClassName;
  if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return fail("RegisterClassW failed");
  window = CreateWindowExW(0, kClassName, kClassName, 0, 0, 0, 0, 0, nullptr, nullptr, module, nullptr);
  if (!window) return fail("CreateWindowExW failed");
  if (!register_raw_mouse()) log::error(kTarget, "RegisterRawInputDevices failed; edge crossing will not work");
  if (!register_raw_keyboard()) {
    log::warn(kTarget, "raw keyboard input is unavailable; a keyboard hook Windows removes will go unnoticed");
  }
  if (!SetTimer(window, kTimerId, 1000, nullptr)) {
    log::error(kTarget, "SetTimer failed; raw input cannot be re-claimed if it is taken over");
  }
  if (!reinstall_hook(Hook::Mouse) || !reinstall_hook(Hook::Keyboard)) {
    if (mouse_hook) UnhookWindowsHookEx(mouse_hook);
    if (keyboard_hook) UnhookWindowsHookEx(keyboard_hook);
    mouse_hook = keyboard_hook = nullptr;
    DestroyWindow(window);
    window = nullptr;
    return fail("SetWindowsHookExW failed");
  }
  desktop_hook = SetWinEventHook(EVENT_SYSTEM_DESKTOPSWITCH, EVENT_SYSTEM_DESKTOPSWITCH, nullptr, desktop_proc, 0, 0,
                                 WINEVENT_OUTOFCONTEXT);
  if (!desktop_hook) log::warn(kTarget, "SetWinEventHook failed; keys held across a locked screen may stay held");
  running.store(true);
  log::info(kTarget, "low-level hooks installed");
  setup.store(1);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  running.store(false);
  // Only the object's end stops the loop; what the thread made goes with it.
  if (desktop_hook) UnhookWinEvent(desktop_hook);
  if (mouse_hook) UnhookWindowsHookEx(mouse_hook);
  if (keyboard_hook) UnhookWindowsHookEx(keyboard_hook);
  DestroyWindow(window);
  t_state = nullptr;
  return 0;
}

HooksThread::HooksThread(std::shared_ptr<platform::CallbackSlots> slots, HookFlags& flags, std::atomic<bool>& running)
    : state_(std::make_unique<State>(std::move(slots), flags, running, tally_)) {}

HooksThread::~HooksThread() {
  if (!state_->thread) return;
  PostThreadMessageW(state_->thread_id, WM_QUIT, 0, 0);
  // A thread that has not made its queue yet misses the first post; it is asked again.
  while (WaitForSingleObject(state_->thread, 50) == WAIT_TIMEOUT) PostThreadMessageW(state_->thread_id, WM_QUIT, 0, 0);
  CloseHandle(state_->thread);
}

Result<void> HooksThread::start() {
  state_->thread = CreateThread(nullptr, 2u << 20, thread_main, state_.get(), STACK_SIZE_PARAM_IS_A_RESERVATION,
                                &state_->thread_id);
  if (!state_->thread) return Error(error_text(GetLastError()));
  return {};
}

}  // namespace sk::windows
