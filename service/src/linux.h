#pragma once
// This system's forms of the service's system parts: the pipe as a Unix socket,
// clients known by their credentials, the helper as a spawned child, and in test
// mode a console, a desk and an input log taken from the environment.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "service/src/desk/desk.h"
#include "service/src/hub.h"

namespace sk::hub {

// SKERRIVALE_SIM_CONSOLE_UID, SKERRIVALE_SIM_DESK or SKERRIVALE_SIM_INJECTED set.
bool test_mode();

// The console's uid in test mode; none otherwise.
std::optional<std::uint32_t> linux_console_session();

// Listens on the socket at the path, mode 0666, in a folder only root may write.
Result<std::unique_ptr<PipeListener>> listen_on_socket(const std::filesystem::path& path);

// In test mode "send_sas" goes to the injected log; otherwise nothing is pressed.
void linux_press_ctrl_alt_del();

// Starts this program again with --desk, its standard input and output on pipes.
std::unique_ptr<HelperLauncher> make_spawn_launcher(std::filesystem::path program);

Result<std::filesystem::path> own_executable();

// The socket forms over a connected descriptor, and a helper's input over a pipe's
// write end; each takes the descriptor over.
std::unique_ptr<PipeClient> make_socket_client(int fd);
std::unique_ptr<HelperInput> make_fd_input(int fd);

}  // namespace sk::hub

namespace sk::desk {

// The desk in front from the file SKERRIVALE_SIM_DESK, read at each look; none
// outside test mode.
std::unique_ptr<DeskFacts> make_linux_desk_facts();
// Appends played events to SKERRIVALE_SIM_INJECTED; outside test mode plays nothing.
std::unique_ptr<DeskInjector> make_linux_injector();

// The desk helper: the watch thread and the input loop on standard input.
Status run_desk_helper();

}  // namespace sk::desk
