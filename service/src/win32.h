#pragma once
// The Win32 forms of the service's system parts: the named pipe and who is on it,
// the helper started in the console session, the desktops and input there, the
// service manager, the registry and the logs' folder.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "service/src/desk/desk.h"
#include "service/src/hub.h"
#include "service/src/manager/install.h"

namespace sk::hub {

// LocalSystem owns it; interactive users may read and write it but add no instance.
inline constexpr std::string_view kPipeSddl = "O:SYD:P(A;;GA;;;SY)(A;;0x12008b;;;IU)";

// Instances of the service's pipe (SKERRIVALE_SERVICE_PIPE for tests, as its
// client takes it), the first one with the first-instance flag.
Result<std::unique_ptr<PipeListener>> listen_on_pipe();

// WTSGetActiveConsoleSessionId; none while no session has the console.
std::optional<std::uint32_t> win32_console_session();

// SendSAS through sas.dll, on a thread of its own; where the system has none, a
// warning says so.
void win32_press_ctrl_alt_del();

// Wine: some calls are stubs there, and some flags go unenforced.
bool running_under_wine();

// Starts this program with --desk in the console session on "winsta0\Winlogon".
std::unique_ptr<HelperLauncher> make_session_launcher();

Result<std::filesystem::path> win32_own_executable();

// Under one of the system's Program Files folders.
bool win32_under_program_files(const std::filesystem::path& exe);

}  // namespace sk::hub

namespace sk::desk {

// The desk helper on this system: the watch thread and the input loop on standard input.
Status run_win32_desk_helper();

}  // namespace sk::desk

namespace sk::install {

std::unique_ptr<ServiceManager> make_win32_manager();
std::unique_ptr<Registry> make_win32_registry();

}  // namespace sk::install

namespace sk::scm {

// Hands the main thread to the service manager until the service has stopped; the
// error when the manager refuses it (a start from a console).
Status run_dispatcher(const hub::HubSystem& system);

}  // namespace sk::scm
