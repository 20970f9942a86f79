#include "service/src/entry.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/base/log.h"
#include "platform/display/setup.h"
#include "platform/windows/link/socket_link.h"
#include "service/src/manager/install.h"
#include "service/src/linux.h"
#include "service/src/logging/logging.h"
#include "service/src/manager/scm.h"

namespace sk::service {

namespace {

bool under_program_files(const std::filesystem::path& exe) {
  return !display::first_unprotected(exe.parent_path(), exe).has_value();
}

// No manager here: status reports go nowhere.
struct NoManager : scm::StatusSink {
  void report(const scm::StatusReport&) override {}
};

// Here the service runs in the foreground: SIGTERM and SIGINT stop it as the stop
// control would, SIGHUP stands for a console connecting.
Status run_service() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  static scm::ControlEvents controls;
  static NoManager sink;
  kit::Receiver<hub::ControlEvent> events = controls.open();
  std::thread([set] {
    while (true) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == SIGHUP) {
        controls.handle(scm::kControlSessionChange, scm::kConsoleConnect, sink);
      } else {
        controls.handle(scm::kControlStop, 0, sink);
      }
    }
  }).detach();

  auto exe = hub::own_executable();
  auto launcher = hub::make_spawn_launcher(exe ? *exe : std::filesystem::path("/proc/self/exe"));
  hub::HubSystem system;
  system.own_executable = hub::own_executable;
  system.under_program_files = under_program_files;
  system.client_file_name = "skerrivale";
  system.listen = [] { return hub::listen_on_socket(windows::service_socket_path()); };
  system.launcher = launcher.get();
  system.pipe.console_session = hub::linux_console_session;
  system.pipe.press_ctrl_alt_del = hub::linux_press_ctrl_alt_del;
  return scm::run_service_main(std::move(events), sink, [&](kit::Receiver<hub::ControlEvent> rx) {
    return hub::hub_main(std::move(rx), system);
  });
}

Status run_command(const std::string& which) {
  auto manager = install::make_unavailable_manager();
  auto registry = install::make_unavailable_registry();
  install::CommandSystem system;
  system.manager = manager.get();
  system.registry = registry.get();
  system.client_file_name = "skerrivale";
  SK_TRY(system.executable, hub::own_executable());
  return install::run_command(which, std::move(system), under_program_files);
}

}  // namespace

int run_program(const std::vector<std::string>& args) {
  // A helper that has gone must not take the service with it.
  ::signal(SIGPIPE, SIG_IGN);
  const int code = run_modes(args, {logging::init_logging, run_service, desk::run_desk_helper, run_command});
  // The service's connections and the helper's watch thread still run: the process
  // ends here rather than tearing down what they use under them.
  if (args.empty() || args[0] == "--desk") {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace sk::service
