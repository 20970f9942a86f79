#include "platform/windows/windows_platform.h"

#include <winsock2.h>  // before windows.h, as asio needs
#include <windows.h>
#include <shellscalingapi.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <thread>

#include "core/base/log.h"
#include "core/base/thread.h"
#include "platform/windows/screens/monitor_rules.h"
#include "platform/windows/link/pipe_link.h"
#include "platform/windows/shell/toast_win32.h"
#include "core/sys/wide.h"
#include "platform/windows/shell/window_list_win32.h"

namespace sk::windows {

namespace {

constexpr std::string_view kRaiseTarget = "skerrivale_platform::window_list::win";

std::optional<std::string> locale_name_of(HKL layout) {
  std::array<wchar_t, LOCALE_NAME_MAX_LENGTH> buf{};
  const LCID lcid = MAKELCID(LOWORD(reinterpret_cast<std::uintptr_t>(layout)), SORT_DEFAULT);
  const int n = LCIDToLocaleName(lcid, buf.data(), static_cast<int>(buf.size()), 0);
  if (n < 2) return std::nullopt;
  return from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(buf.data()), static_cast<std::size_t>(n - 1)));
}

// What the injector asks of this computer, read at the moment of each event.
class Win32Desk final : public InjectDesk {
 public:
  VirtualScreen virtual_screen() override {
    return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
            GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  }
  bool caps_on() override { return (GetKeyState(VK_CAPITAL) & 1) != 0; }
  bool num_on() override { return (GetKeyState(VK_NUMLOCK) & 1) != 0; }
  std::optional<std::string> text_of(std::uint16_t scan, bool extended,
                                     const std::array<std::uint8_t, 256>& state) override {
    void* layout = foreground_layout();
    const UINT vk = MapVirtualKeyExW(scan | (extended ? 0xE000u : 0u), MAPVK_VSC_TO_VK_EX, static_cast<HKL>(layout));
    if (vk == 0) return std::nullopt;
    return key_text(vk, scan, state, 4, layout).text;
  }
};

void raise_window(std::uint64_t id) {
  const HWND w = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id));
  if (!IsWindow(w)) {
    log::info(kRaiseTarget, "the window to raise has gone");
    return;
  }
  if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
  // A marked input of no movement lets this program take the foreground.
  SendInputCalls nudge;
  nudge.records.push_back(mouse_record(0, 0, 0, 0));
  nudge.end_call();
  send_input_calls(nudge);
  if (SetForegroundWindow(w) && GetForegroundWindow() == w) return;
  const HWND front = GetForegroundWindow();
  const DWORD other = front ? GetWindowThreadProcessId(front, nullptr) : 0;
  const DWORD self = GetCurrentThreadId();
  if (other != 0 && other != self) {
    const BOOL attached = AttachThreadInput(self, other, TRUE);
    BringWindowToTop(w);
    SetForegroundWindow(w);
    if (attached) AttachThreadInput(self, other, FALSE);
  } else {
    BringWindowToTop(w);
    SetForegroundWindow(w);
  }
}

// The power thread's queue: unbounded, read by skerrivale-power alone.
struct PowerQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<PowerRequest> requests;
};

PowerQueue* start_power_thread() {
  auto* q = new PowerQueue;  // lives as long as the process, as the thread does
  // Without the thread requests go where nobody reads them.
  auto t = Thread::spawn("skerrivale-power", [q] {
    PowerState state;
    for (;;) {
      PowerRequest r;
      {
        std::unique_lock lock(q->mu);
        q->cv.wait(lock, [&] { return !q->requests.empty(); });
        r = q->requests.front();
        q->requests.pop_front();
      }
      SetThreadExecutionState(state.apply(r));
    }
  });
  if (t) t->detach();
  return q;
}

}  // namespace

void send_power_request(PowerRequest request) {
  static PowerQueue* const queue = start_power_thread();
  {
    std::lock_guard lock(queue->mu);
    queue->requests.push_back(request);
  }
  queue->cv.notify_one();
}

std::shared_ptr<WindowsPlatform> new_windows_platform(WindowsOptions options) {
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  return std::make_shared<WindowsPlatform>(std::move(options));
}

WindowsPlatform::WindowsPlatform(WindowsOptions options)
    : PlatformBase(options.slots ? options.slots : platform::process_callback_slots()),
      service_connector_(std::move(options.service_connector)),
      service_manager_(std::move(options.service_manager)) {
  hooks_ = std::make_unique<HooksThread>(options.slots ? options.slots : platform::process_callback_slots(),
                                         process_hook_flags(), hooks_running_);
}

WindowsPlatform::~WindowsPlatform() {
  live_hooks_.store(nullptr);
  hooks_.reset();
  restore_system_cursors();
}

Os WindowsPlatform::os() const { return Os::Windows; }

namespace {

BOOL CALLBACK add_monitor(HMONITOR m, HDC, LPRECT, LPARAM out) {
  auto& list = *reinterpret_cast<std::vector<Monitor>*>(out);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(m, &info)) return TRUE;
  Monitor mon;
  const std::u16string_view device(reinterpret_cast<const char16_t*>(info.szDevice), wcsnlen(info.szDevice, CCHDEVICENAME));
  mon.name = monitor_name(from_wide(device), list.size());
  mon.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  const RECT& r = info.rcMonitor;
  mon.rect = {r.left, r.top, r.right - r.left, r.bottom - r.top};
  UINT dx = 0, dy = 0;
  if (SUCCEEDED(GetDpiForMonitor(m, MDT_RAW_DPI, &dx, &dy))) mon.size_mm = physical_size_mm(mon.rect.w, mon.rect.h, dx, dy);
  list.push_back(std::move(mon));
  return TRUE;
}

}  // namespace

std::vector<Monitor> WindowsPlatform::monitors() {
  std::vector<Monitor> list;
  EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&list));
  return list;
}

std::optional<std::int64_t> WindowsPlatform::effective_dpi_near(const Monitor& monitor) {
  const POINT centre{monitor.rect.x + monitor.rect.w / 2, monitor.rect.y + monitor.rect.h / 2};
  const HMONITOR m = MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST);
  UINT dx = 0, dy = 0;
  if (!m || FAILED(GetDpiForMonitor(m, MDT_EFFECTIVE_DPI, &dx, &dy))) return std::nullopt;
  return dx;
}

std::optional<CursorPoint> WindowsPlatform::cursor_position() {
  POINT p;
  if (!GetCursorPos(&p)) return std::nullopt;
  return CursorPoint{static_cast<double>(p.x), static_cast<double>(p.y)};
}

void WindowsPlatform::warp_cursor(double x, double y) {
  const HookFlags::Point p{warp_coordinate(x), warp_coordinate(y)};
  SetCursorPos(p.x, p.y);
  HookFlags& flags = process_hook_flags();
  std::lock_guard lock(flags.warp_mu);
  flags.last_warp = p;
}

void WindowsPlatform::hide_system_cursors() {
  if (!hide_cursor_enabled_.load()) return;
  if (cursor_hidden_.exchange(true)) return;
  static const std::array<std::uint8_t, 128> kAnd = [] {
    std::array<std::uint8_t, 128> a;
    a.fill(0xFF);
    return a;
  }();
  static const std::array<std::uint8_t, 128> kXor{};
  constexpr DWORD kIds[] = {32512, 32513, 32514, 32515, 32516, 32642, 32643, 32644,
                            32645, 32646, 32648, 32649, 32650, 32651, 32671, 32672};
  const HINSTANCE module = GetModuleHandleW(nullptr);
  for (const DWORD id : kIds) {
    if (const HCURSOR c = CreateCursor(module, 0, 0, 32, 32, kAnd.data(), kXor.data())) SetSystemCursor(c, id);
  }
}

void WindowsPlatform::restore_system_cursors() {
  if (cursor_hidden_.exchange(false)) SystemParametersInfoW(SPI_SETCURSORS, 0, nullptr, 0);
}

void WindowsPlatform::set_pointer_away(bool on) {
  if (process_hook_flags().pointer_away.exchange(on) == on) return;
  if (on) {
    hide_system_cursors();
  } else {
    restore_system_cursors();
  }
}

void WindowsPlatform::set_hide_cursor(bool on) {
  hide_cursor_enabled_.store(on);
  if (on && process_hook_flags().pointer_away.load()) hide_system_cursors();
  if (!on) restore_system_cursors();
}

void WindowsPlatform::set_keys_away(bool on) { process_hook_flags().keys_away.store(on); }
void WindowsPlatform::set_pointer_frozen(bool on) { process_hook_flags().pointer_frozen.store(on); }

void WindowsPlatform::inject(InjectEvent event) {
  std::lock_guard lock(inject_mu_);
  Win32Desk desk;
  SendInputCalls calls;
  // Before the client exists every event is this desktop's; after, the service may take it.
  if (LockScreenClient* client = lock_screen_client_.load()) {
    const InjectCore::Offer offer = [client](const InjectEvent& e) { return offer_to_service(*client, e); };
    inject_core_.apply(event, desk, calls, &offer);
  } else {
    inject_core_.apply(event, desk, calls);
  }
  send_input_calls(calls);
  if (calls.raise_window) raise_window(*calls.raise_window);
}

std::vector<std::string> WindowsPlatform::keyboard_layouts() {
  std::vector<std::string> names;
  if (auto n = locale_name_of(GetKeyboardLayout(0))) names.push_back(std::move(*n));
  std::array<HKL, 32> layouts{};
  const int count = GetKeyboardLayoutList(static_cast<int>(layouts.size()), layouts.data());
  for (int i = 0; i < count; ++i) {
    if (auto n = locale_name_of(layouts[static_cast<std::size_t>(i)])) names.push_back(std::move(*n));
  }
  return unique_in_order(std::move(names));
}

void WindowsPlatform::keep_system_awake(bool on) { send_power_request(keep_system_awake_request(on)); }
void WindowsPlatform::keep_display_on(bool on) { send_power_request(keep_display_on_request(on)); }
void WindowsPlatform::wake_display() { SetThreadExecutionState(ES_DISPLAY_REQUIRED); }

PowerStatus WindowsPlatform::power_status() {
  SYSTEM_POWER_STATUS s{};
  if (!GetSystemPowerStatus(&s)) return power_status_of(std::nullopt);
  return power_status_of(PowerReading{s.BatteryLifePercent, s.BatteryFlag});
}

void WindowsPlatform::beep() { MessageBeep(MB_ICONWARNING); }

bool WindowsPlatform::lists_windows() { return true; }
WindowListing WindowsPlatform::window_list() { return window_list::list_windows(); }

std::optional<std::string> WindowsPlatform::front_window_app() { return elevated_owner(GetForegroundWindow()); }

LockState WindowsPlatform::lock_key_state() {
  return {(GetKeyState(VK_CAPITAL) & 1) != 0, (GetKeyState(VK_NUMLOCK) & 1) != 0};
}

std::string WindowsPlatform::permission_text() {
  return "No special permission is needed on Windows. Apps running as administrator only accept input from "
         "Skerrivale if Skerrivale also runs as administrator, and while one of them is the window in front, keys "
         "pressed here cannot be sent to another computer either; there is a switch for that under Settings > "
         "Application.";
}

bool WindowsPlatform::tracks_cursor() { return true; }

HookTally* WindowsPlatform::tally() {
  HooksThread* h = live_hooks_.load();
  return h ? &h->tally() : nullptr;
}

// Windows does not group balloons, so the tag goes unused.
void WindowsPlatform::show_notification(std::string_view, std::string_view title, std::string_view text,
                                        std::optional<std::vector<std::uint8_t>> icon) {
  windows_toast::post_notification({std::string(title), std::string(text), std::move(icon)});
}

std::uint8_t WindowsPlatform::service_link_state() {
  const LockScreenClient* client = lock_screen_client_.load();
  return client ? client->link->showing() : kNothingShowing;
}

void WindowsPlatform::start_service_link() {
  if (lock_screen_client_.load()) return;
  lock_screen_owned_ = start_service_pipe(service_connector_ ? service_connector_ : service_pipe_connector());
  lock_screen_client_.store(lock_screen_owned_.get());
}

void WindowsPlatform::prepare_capture() {
  // Made once, whether or not the hooks start.
  start_service_link();
  // An earlier run may have ended with the cursors hidden.
  SystemParametersInfoW(SPI_SETCURSORS, 0, nullptr, 0);
}

Result<void> WindowsPlatform::start_hooks() {
  if (auto r = hooks_->start(); !r) return r;
  live_hooks_.store(hooks_.get());
  return {};
}

}  // namespace sk::windows
