#include "platform/display/driver_win32.h"

#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "platform/display/device_list_win32.h"
#include "platform/display/multi_string.h"
#include "core/sys/wide.h"

namespace sk::display {
namespace {

// The class of the driver's control interface.
constexpr GUID kDriverInterface{0x10216CA4, 0xF11A, 0x464B, {0x9E, 0x39, 0x7A, 0x92, 0x1A, 0xA7, 0xEB, 0x95}};

constexpr ULONG kNeedRestart = 0x100;    // DN_NEED_RESTART
constexpr ULONG kHasProblem = 0x400;     // DN_HAS_PROBLEM
constexpr ULONG kProblemRestart = 14;    // CM_PROB_NEED_RESTART

std::u16string_view units_of(const wchar_t* p, std::size_t n) {
  return {reinterpret_cast<const char16_t*>(p), n};
}

// A fixed array of units up to its first NUL, or all of it when it holds none.
template <std::size_t N>
std::string text_of_array(const wchar_t (&a)[N]) {
  const auto end = std::find(a, a + N, L'\0');
  return windows::from_wide(units_of(a, static_cast<std::size_t>(end - a)));
}

std::vector<std::string> device_hardware_ids(HDEVINFO set, SP_DEVINFO_DATA& d) {
  std::array<std::uint8_t, 4096> buffer{};
  if (!SetupDiGetDeviceRegistryPropertyW(set, &d, SPDRP_HARDWAREID, nullptr, buffer.data(),
                                         static_cast<DWORD>(buffer.size()), nullptr))
    return {};
  return read_multi_string_bytes(buffer);
}

std::optional<std::string> device_driver_version(HDEVINFO set, SP_DEVINFO_DATA& d) {
  std::array<wchar_t, 64> text{};
  DEVPROPTYPE type = 0;
  if (!SetupDiGetDevicePropertyW(set, &d, &DEVPKEY_Device_DriverVersion, &type,
                                 reinterpret_cast<BYTE*>(text.data()), 128, nullptr, 0) ||
      type != DEVPROP_TYPE_STRING)
    return std::nullopt;
  const auto end = std::find(text.begin(), text.end(), L'\0');
  return windows::from_wide(units_of(text.data(), static_cast<std::size_t>(end - text.begin())));
}

bool device_waits_for_restart(DEVINST node) {
  ULONG status = 0, problem = 0;
  if (CM_Get_DevNode_Status(&status, &problem, node, 0) != CR_SUCCESS) return false;
  return (status & kNeedRestart) || ((status & kHasProblem) && problem == kProblemRestart);
}

std::string device_instance_id(HDEVINFO set, SP_DEVINFO_DATA& d) {
  std::array<wchar_t, 512> id{};
  if (!SetupDiGetDeviceInstanceIdW(set, &d, id.data(), static_cast<DWORD>(id.size()), nullptr)) return {};
  const auto end = std::find(id.begin(), id.end(), L'\0');
  return windows::from_wide(units_of(id.data(), static_cast<std::size_t>(end - id.begin())));
}

class WindowsDriverHandle final : public DriverHandle {
 public:
  explicit WindowsDriverHandle(HANDLE h) : h_(h) {}
  ~WindowsDriverHandle() override { CloseHandle(h_); }
  WindowsDriverHandle(const WindowsDriverHandle&) = delete;
  WindowsDriverHandle& operator=(const WindowsDriverHandle&) = delete;

  Result<std::size_t> ioctl(std::uint32_t code, std::span<const std::uint8_t> in,
                            std::span<std::uint8_t> out) override {
    DWORD written = 0;
    if (!DeviceIoControl(h_, code, in.empty() ? nullptr : const_cast<std::uint8_t*>(in.data()),
                         static_cast<DWORD>(in.size()), out.empty() ? nullptr : out.data(),
                         static_cast<DWORD>(out.size()), &written, nullptr))
      return Error(last_error_text());
    return static_cast<std::size_t>(written);
  }

 private:
  HANDLE h_;
};

// CM_Get_Device_Interface_PropertyW is not in every cfgmgr32 (nor in the import
// library here): looked up at run time, and the monitor's stored EDID left unread without it.
using InterfacePropertyFn = CONFIGRET(WINAPI*)(LPCWSTR, const DEVPROPKEY*, DEVPROPTYPE*, PBYTE, PULONG, ULONG);

InterfacePropertyFn interface_property_fn() {
  static const InterfacePropertyFn fn = [] {
    HMODULE cfg = GetModuleHandleW(L"cfgmgr32.dll");
    if (!cfg) cfg = LoadLibraryExW(L"cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return cfg ? reinterpret_cast<InterfacePropertyFn>(
                     reinterpret_cast<void*>(GetProcAddress(cfg, "CM_Get_Device_Interface_PropertyW")))
               : nullptr;
  }();
  return fn;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> monitor_stored_edid(const std::string& monitor_interface) {
  const std::wstring path = wide_text(monitor_interface);
  const InterfacePropertyFn get_property = interface_property_fn();
  if (!get_property) return std::nullopt;
  std::array<wchar_t, 512> instance{};  // 1024 bytes
  ULONG size = 1024;
  DEVPROPTYPE type = 0;
  if (get_property(path.c_str(), &DEVPKEY_Device_InstanceId, &type, reinterpret_cast<BYTE*>(instance.data()),
                   &size, 0) != CR_SUCCESS ||
      type != DEVPROP_TYPE_STRING)
    return std::nullopt;
  instance.back() = L'\0';
  DEVINST node = 0;
  if (CM_Locate_DevNodeW(&node, instance.data(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return std::nullopt;
  HKEY key = nullptr;
  if (CM_Open_DevNode_Key(node, KEY_READ, 0, RegDisposition_OpenExisting, &key, CM_REGISTRY_HARDWARE) !=
      CR_SUCCESS)
    return std::nullopt;
  std::vector<std::uint8_t> edid(1024);
  DWORD bytes = static_cast<DWORD>(edid.size());
  const LSTATUS read = RegGetValueW(key, nullptr, L"EDID", RRF_RT_REG_BINARY, nullptr, edid.data(), &bytes);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS) return std::nullopt;
  edid.resize(std::min<std::size_t>(bytes, edid.size()));
  return edid;
}

std::string error_code_text(std::uint32_t code) {
  std::array<wchar_t, 512> buffer{};
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                 buffer.data(), static_cast<DWORD>(buffer.size()), nullptr);
  std::string text = windows::from_wide(units_of(buffer.data(), std::min<std::size_t>(n, buffer.size())));
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  text.erase(0, start);
  if (text.empty()) return fmt::format("error {}", code);
  return fmt::format("{} (error {})", text, code);
}

std::string last_error_text() { return error_code_text(GetLastError()); }

Result<std::vector<DisplayDevice>> windows_display_devices() {
  DeviceList list;
  list.h = SetupDiGetClassDevsW(&GUID_DEVCLASS_DISPLAY, nullptr, nullptr, DIGCF_PRESENT);
  if (list.h == INVALID_HANDLE_VALUE) return Error(last_error_text());
  std::vector<DisplayDevice> out;
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA d{};
    d.cbSize = sizeof d;
    if (!SetupDiEnumDeviceInfo(list.h, i, &d)) break;
    DisplayDevice device;
    device.hardware_ids = device_hardware_ids(list.h, d);
    device.instance_id = device_instance_id(list.h, d);
    // Versions and restarts only matter for the driver's own devices.
    if (is_driver_device(device)) {
      device.driver_version = device_driver_version(list.h, d);
      device.needs_restart = device_waits_for_restart(d.DevInst);
    }
    out.push_back(std::move(device));
  }
  return out;
}

std::optional<std::string> WindowsDriverSystem::first_interface_path() {
  GUID guid = kDriverInterface;
  ULONG length = 0;
  if (CM_Get_Device_Interface_List_SizeW(&length, &guid, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT) !=
          CR_SUCCESS ||
      length < 2)
    return std::nullopt;
  std::vector<wchar_t> list(length, L'\0');
  if (CM_Get_Device_Interface_ListW(&guid, nullptr, list.data(), length, CM_GET_DEVICE_INTERFACE_LIST_PRESENT) !=
      CR_SUCCESS)
    return std::nullopt;
  const auto nul = std::find(list.begin(), list.end(), L'\0');
  if (nul == list.end() || nul == list.begin()) return std::nullopt;
  return windows::from_wide(units_of(list.data(), static_cast<std::size_t>(nul - list.begin())));
}

Result<std::unique_ptr<DriverHandle>> WindowsDriverSystem::open(const std::string& path) {
  const std::wstring wide = wide_text(path);
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error(last_error_text());
  return std::unique_ptr<DriverHandle>(std::make_unique<WindowsDriverHandle>(h));
}

Result<std::vector<DisplayDevice>> WindowsDriverSystem::display_devices() { return windows_display_devices(); }

Result<std::vector<DisplayPath>> WindowsDriverSystem::display_paths() {
  std::vector<DISPLAYCONFIG_PATH_INFO> paths;
  std::vector<DISPLAYCONFIG_MODE_INFO> modes;
  LONG answer = ERROR_INSUFFICIENT_BUFFER;
  for (int attempt = 0; attempt < 4 && answer == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    UINT32 path_count = 0, mode_count = 0;
    answer = GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count);
    if (answer != ERROR_SUCCESS) break;
    paths.assign(path_count, DISPLAYCONFIG_PATH_INFO{});
    modes.assign(mode_count, DISPLAYCONFIG_MODE_INFO{});
    answer = QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &path_count, paths.data(), &mode_count, modes.data(), nullptr);
    if (answer == ERROR_SUCCESS) {
      paths.resize(std::min<std::size_t>(path_count, paths.size()));
      modes.resize(std::min<std::size_t>(mode_count, modes.size()));
    }
  }
  if (answer != ERROR_SUCCESS)
    return Error("Windows would not list its display paths: " + error_code_text(static_cast<DWORD>(answer)));

  std::vector<DisplayPath> out;
  for (const DISPLAYCONFIG_PATH_INFO& path : paths) {
    DISPLAYCONFIG_TARGET_DEVICE_NAME target{};
    target.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
    target.header.size = sizeof target;
    target.header.adapterId = path.targetInfo.adapterId;
    target.header.id = path.targetInfo.id;
    if (DisplayConfigGetDeviceInfo(&target.header) != ERROR_SUCCESS) continue;
    DisplayPath p;
    p.edid_ids_valid = target.flags.edidIdsValid != 0;
    p.manufacturer = target.edidManufactureId;
    p.product_code = target.edidProductCodeId;
    p.friendly_name = text_of_array(target.monitorFriendlyDeviceName);
    const std::string monitor = text_of_array(target.monitorDevicePath);
    if (p.edid_ids_valid && !monitor.empty()) p.stored_edid = monitor_stored_edid(monitor);

    const UINT32 index = path.sourceInfo.modeInfoIdx;
    if (index >= modes.size() || modes[index].infoType != DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE) continue;
    const DISPLAYCONFIG_SOURCE_MODE& mode = modes[index].sourceMode;
    p.rect = RawRect{mode.position.x, mode.position.y, static_cast<std::int32_t>(mode.width),
                     static_cast<std::int32_t>(mode.height)};
    DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
    source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    source.header.size = sizeof source;
    source.header.adapterId = path.sourceInfo.adapterId;
    source.header.id = path.sourceInfo.id;
    if (DisplayConfigGetDeviceInfo(&source.header) != ERROR_SUCCESS) continue;
    p.device_name = text_of_array(source.viewGdiDeviceName);
    out.push_back(std::move(p));
  }
  return out;
}

int WindowsDriverSystem::change_display_size(const std::string& device_name, std::uint32_t w, std::uint32_t h) {
  const std::wstring name = wide_text(device_name);
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;  // 220
  mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
  mode.dmPelsWidth = w;
  mode.dmPelsHeight = h;
  return static_cast<int>(ChangeDisplaySettingsExW(name.c_str(), &mode, nullptr, CDS_UPDATEREGISTRY, nullptr));
}

}  // namespace sk::display
