#pragma once
// The Windows platform's small rules that need no Windows: power requests, cursor
// warps, command lines for the administrator prompt and Explorer, the service's
// state, and the names of programs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/address.hpp>

#include "core/base/error.h"
#include "core/sys/command_line.h"
#include "platform/api/platform.h"

namespace sk::windows {

// ---- power (skerrivale-power)

// Each part 0 off, 1 on, 2 leave as it is.
struct PowerRequest {
  std::uint8_t system = 2, display = 2;
};
inline PowerRequest keep_system_awake_request(bool on) { return {static_cast<std::uint8_t>(on), 2}; }
inline PowerRequest keep_display_on_request(bool on) { return {2, static_cast<std::uint8_t>(on)}; }

// What the power thread holds; gives SetThreadExecutionState's flags after a request.
class PowerState {
 public:
  std::uint32_t apply(PowerRequest request);

 private:
  bool system_ = false, display_ = false;
};

// GetSystemPowerStatus's answer as the platform gives it; none when the call failed.
struct PowerReading {
  std::uint8_t life_percent = 0, battery_flag = 0;
};
PowerStatus power_status_of(std::optional<PowerReading> reading);

// A warp coordinate: nearest integer, halves away from zero; NaN 0; held in range.
std::int32_t warp_coordinate(double v);

// Layout names without repeats, the first of each kept.
std::vector<std::string> unique_in_order(std::vector<std::string> names);

// ---- elevation and the service

// ShellExecuteW's result as the starting operations report it: 5 is declined_error().
Status launch_result(std::intptr_t shell_execute_result);

// The wait of run_elevated_and_wait in milliseconds, below INFINITE.
std::uint32_t wait_limit_ms(std::uint64_t seconds, std::uint32_t nanos);

// skerrivale-service.exe beside the program at `own_path`.
Result<std::string> service_program_path(std::string_view own_path);

// Whether the program lies under one of the Program Files folders (ASCII case aside).
bool under_program_files(std::string_view own_path, std::span<const std::string> folders);

// ---- Explorer and names

// explorer.exe by its full path and its one argument, "/select," then the path in
// double quotes. A path holding a double quote is refused: it would end the quoting.
struct ExplorerStart {
  std::string program;
  std::string parameters;
};
Result<ExplorerStart> explorer_command(std::string_view windows_folder, std::string_view path);

// The last component of an image path, less a final ".exe"; "an app" when empty.
std::string program_name_of_path(std::string_view path);
inline constexpr std::string_view kAppFallbackName = "an app";

// "{context} ({message})" for a failed Windows call.
Error hresult_error(std::string_view context, std::string_view message);

// The clipboard formats whose presence marks the clipboard's content private.
inline constexpr std::string_view kPrivateClipboardFormats[] = {
    "ExcludeClipboardContentFromMonitorProcessing", "CanUploadToCloudClipboard", "Clipboard Viewer Ignore"};

// Equal ports and addresses, an IPv4-mapped IPv6 address counting as its IPv4 one.
bool same_socket_addr(const asio::ip::address& a, std::uint16_t a_port, const asio::ip::address& b,
                      std::uint16_t b_port);

}  // namespace sk::windows
