#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "core/base/log.h"
#include "service/src/entry.h"
#include "service/src/manager/install.h"
#include "service/src/logging/logging.h"
#include "service/src/manager/scm.h"
#include "service/src/win32.h"

namespace sk::service {

namespace {

Status run_service() {
  auto launcher = hub::make_session_launcher();
  static hub::HubSystem system;
  system.own_executable = hub::win32_own_executable;
  system.under_program_files = hub::win32_under_program_files;
  system.client_file_name = "skerrivale.exe";
  system.listen = hub::listen_on_pipe;
  system.launcher = launcher.release();
  system.pipe.console_session = hub::win32_console_session;
  system.pipe.press_ctrl_alt_del = hub::win32_press_ctrl_alt_del;
  return scm::run_dispatcher(system);
}

Status run_command(const std::string& which) {
  auto manager = install::make_win32_manager();
  auto registry = install::make_win32_registry();
  install::CommandSystem system;
  system.manager = manager.get();
  system.registry = registry.get();
  system.client_file_name = "skerrivale.exe";
  SK_TRY(system.executable, hub::win32_own_executable());
  system.pause = [] { ::Sleep(200); };
  return install::run_command(which, std::move(system), hub::win32_under_program_files);
}

}  // namespace

int run_program(const std::vector<std::string>& args) {
  const int code = run_modes(args, {logging::init_logging, run_service, desk::run_win32_desk_helper, run_command});
  // Connections and the helper's watch thread may still run: end here rather than
  // tear down what they use under them.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace sk::service
