// skerrivale: the desktop program's entry and its start-up order.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/clipboard/clipboard.h"
#include "app/runtime/build_view.h"
#include "app/ipc/handle.h"
#include "app/instance/instance.h"
#include "app/ipc/client.h"
#include "app/ipc/server.h"
#include "platform/pipe/transport.h"
#include "app/logging/logging.h"
#include "app/main/args.h"
#include "app/main/driver_task.h"
#include "app/main/elevation.h"
#include "app/main/host.h"
#include "app/runtime/reports/diagnostics.h"
#include "app/runtime/runtime.h"
#include "app/runtime/updates/updating.h"
#include "app/window/run.h"
#include "app/window/window.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/panic.h"
#include "core/base/thread.h"
#include "core/base/version.h"
#include "core/config/folders/folders.h"
#include "core/config/identity.h"
#include "core/config/files/files.h"
#include "core/config/store.h"
#include "core/report/archive.h"
#include "core/report/build.h"
#include "core/report/capture.h"
#include "platform/autostart/autostart.h"
#ifdef _WIN32
#include "platform/windows/base/helpers_win32.h"
#endif
#include "platform/factory/make_platform.h"
#include "platform/sysproxy/system_proxy.h"

namespace sk::main {
namespace {

constexpr const char* kTarget = "skerrivale";
constexpr const char* kTextA =
    "Skerrivale is already running on this computer without a window, and its window could not reach it. "
    "Quit it and start Skerrivale again.";
constexpr const char* kTextB =
    "Skerrivale is already running on this computer without a window (--headless), so there is no window to "
    "show. Quit it and start Skerrivale again to have one.";

int window_result(const Status& st) {
  if (st) return 0;
  std::fprintf(stderr, "Error: %s\n", st.error().to_string().c_str());
  return 1;
}

// Display-driver tasks: their log on standard error only. Windows' warning box
// leaves itself out for --quiet; here the message window does as it says.
int driver_task(const Args& args) {
  logging::init_logger(logging::builtin_filter(), nullptr);
  panic::install_terminate_handler();
  auto platform = platform::make_platform();
  if (args_contain(args, "--install-display-driver") || args_contain(args, "--remove-display-driver")) {
    const bool install = args_contain(args, "--install-display-driver");
#ifdef _WIN32
    return change_display_driver(install, windows::show_message_box);
#else
    const bool quiet = args_contain(args, "--quiet");
    return change_display_driver(install, [quiet, platform](std::string_view title, const Error& e) {
      if (!quiet) (void)shell::show_message_window(fmt::format("{}\n{}", title, e), platform);
    });
#endif
  }
  return platform->has_display_driver() ? 0 : 1;
}

std::shared_ptr<logging::LogFile> set_up_logging() {
  std::string filter = logging::builtin_filter();
  if (config::detailed_log_at_start()) {
    logging::detailed_log_this_run = true;
    filter = logging::detailed_filter();
  }
  std::shared_ptr<logging::LogFile> file;
  if (auto cache = config::cache_dir()) {
    if (auto opened = logging::open_log_file(*cache)) {
      file = std::make_shared<logging::LogFile>();
      file->path = opened->first;
      file->fd = std::move(opened->second);
    }
  }
  logging::init_logger(filter, file);
  return file;
}

// Long enough for the history write, the endpoint's close and the join of the runtime's
// thread; a stop that takes longer is not waited for.
constexpr auto kStopLimit = std::chrono::seconds(4);

// The one way out once the runtime runs: it stops in order, then the process leaves.
// Threads outside the runtime (the pipe's, the platform's, the blocking pool's) have no
// stop of their own, so the process leaves without running static destructors under them.
[[noreturn]] void leave(runtime::Runtime& rt, int code) {
  if (!runtime::stop_runtime(rt, kStopLimit))
    log::warn(kTarget, "the core did not stop within {} s; leaving without it", kStopLimit.count());
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// The windowless wait: Ctrl+C or the terminal going ends the run.
void start_signals_thread(runtime::RuntimePtr rt) {
  auto t = Thread::spawn("skerrivale-signals", [rt] {
    wait_for_stop();
    log::info(kTarget, "stopping");
    leave(*rt, 0);
  });
  if (t) {
    t->detach();
    return;
  }
  log::warn(kTarget, "could not listen for Ctrl+C: {}", t.error().message());
  release_stop_events();
}

int thin_window(const std::string& pipe, PlatformPtr platform, bool start_minimized, bool message_on_failure) {
  auto handle = ipc::connect_core_client(pipe, platform);
  if (!handle) {
    log::error(kTarget, "no core to draw at {}: {}", pipe, handle.error());
    if (message_on_failure) return window_result(shell::show_message_window(kTextA, platform));
    // Not 0: a script that starts a window for a core must learn that nothing was drawn.
    return 1;
  }
  return window_result(shell::run_window(*handle, nullptr, start_minimized));
}

// "--report [path]": an archive of what the disk holds, without a runtime.
int report_task(const Args& args, const Config& config) {
  const std::uint64_t now = clock::unix_now_ms();
  report::ReportInput in;
  in.what_went_wrong = "Written with --report, from the files on disk.";
  in.about = {fmt::format("Skerrivale {} on {}", kAppVersion, system_words()),
              fmt::format("This computer: {} ({})", config.device_name, identity::short_id(config.device_id))};
  json::Value::Object env;
  env.emplace("version", kAppVersion);
  env.emplace("started_as", "report");
  env.emplace("system", runtime::read_platform_facts());
  in.environment = std::move(env);
  in.detailed_log = logging::detailed_log_this_run.load();
  const auto config_dir = config::config_dir();
  in.secrets = runtime::diagnostics::report_secrets(config_dir);
  auto written = [&]() -> Result<std::filesystem::path> {
    auto bytes = report::build_report_zip(in, config_dir, config::cache_dir(), now);
    if (!bytes) return std::move(bytes).error();
    if (auto path = value_after(args, "--report")) {
      if (auto st = fsutil::write_file_flushed(*path, *bytes); !st)
        return std::move(st).error().wrap(fmt::format("writing {}", *path));
      return std::filesystem::path(*path);
    }
    auto folder = config::received_dir();
    if (!folder) return Error("there is no Downloads folder");
    return report::write_report_zip(*folder, *bytes, now);
  }();
  if (!written) {
    log::error(kTarget, "could not write a report: {}", written.error());
    return 1;
  }
  const std::string written_text = fsutil::path_text(*written);
  log::info(kTarget, "report written to {}", written_text);
  std::printf("%s\n", written_text.c_str());
  std::fflush(stdout);
  return 0;
}

int run(const Args& args) {
  // 1. One-shot display-driver options.
  if (args_contain(args, "--install-display-driver") || args_contain(args, "--remove-display-driver") ||
      args_contain(args, "--has-display-driver"))
    return driver_task(args);

  // 2-4. Logging, settings, the start line.
  auto log_file = set_up_logging();
  panic::install_terminate_handler();
  // In front of the logging hook, so a record is kept before the log line.
  if (auto cache = config::cache_dir()) report::install_panic_hook(*cache, kAppVersion, report::os_text());
  Config config = config::open_config();
  auto settings_path = config::config_file_path();
  const std::string start_line = fmt::format(
      "Skerrivale {} starting as \"{}\" ({}), config at {}, log at {}", kAppVersion, config.device_name,
      identity::short_id(config.device_id), settings_path ? fsutil::path_text(*settings_path) : "",
      log_file ? fsutil::path_text(log_file->path) : "standard error only");
  log::info(kTarget, "{}", start_line);

  // 5-6. Platform, then the tasks that need it.
  PlatformPtr platform = platform::make_platform();
  if (args_contain(args, "--before-uninstall")) {
    auto proxy = system_proxy::system_store();
    if (system_proxy::read_proxy_setting(*proxy, config.proxy_port)) {
      if (auto r = system_proxy::restore_system_proxy(*proxy, config.proxy_port)) log::info(kTarget, "system proxy put back");
      else log::warn(kTarget, "could not put the system proxy back: {}", r.error());
    }
    if (auto r = autostart::set_autostart(false); !r)
      log::warn(kTarget, "could not take Skerrivale out of the login items: {}", r.error());
    return 0;
  }
  if (args_contain(args, "--report")) return report_task(args, config);

  // 7. Mode.
  bool windowless = args_contain(args, "--headless") || args_contain(args, "--serve");
  if (!windowless) {
    const char* env = std::getenv("SKERRIVALE_HEADLESS");
    windowless = env && std::string_view(env) != "0";
  }
  if (args_contain(args, "--connect"))
    return thin_window(value_after(args, "--connect").value_or(ipc::transport::core_pipe_name()), platform,
                       config.start_minimized, false);
  bool serving = args_contain(args, "--serve");
  std::string pipe = serve_pipe_or_default(args);
  instance::Holder role = serving ? instance::Holder(instance::Serving{pipe})
                          : windowless ? instance::Holder(instance::Headless{})
                                       : instance::Holder(instance::Window{});

  // 8. Single instance.
  std::optional<fsutil::Fd> instance_lock;
  if (auto folder = config::config_dir()) {
    auto outcome = instance::acquire_instance(*folder, args_contain(args, "--replacing"), role);
    if (auto* other = std::get_if<instance::AlreadyRunning>(&outcome)) {
      if (windowless || std::holds_alternative<instance::Window>(other->holder)) return 0;
      if (auto* s = std::get_if<instance::Serving>(&other->holder)) return thin_window(s->pipe, platform, false, true);
      return window_result(shell::show_message_window(kTextB, platform));
    }
    instance_lock = std::move(std::get<instance::Proceed>(outcome).lock);
  }

  // 9. Start at login follows the system.
  {
    const bool on = autostart::is_autostart_on();
    if (on && autostart::can_locate_program()) {
      if (auto r = autostart::set_autostart(true); !r)
        log::warn(kTarget, "could not point the login item at this copy: {}", r.error());
    }
    if (on != config.autostart) {
      log::info(kTarget, "start at login is {} according to the system", on ? "on" : "off");
      config.autostart = on;
      if (auto st = config::save_config_to_dir(config); !st)
        log::warn(kTarget, "could not save the login setting: {}", st.error());
    }
  }

  // 10. Elevation, when the settings ask for it and this computer can give it.
  if (restart_elevated(config.run_elevated, *platform, runtime::relaunch_arguments())) return 0;

  // 11-12. The fresh log, headed by the start line; the one-time detailed log.
  logging::rotate_log();
  log::info(kTarget, "{}", start_line);
  if (config.detailed_log) {
    log::info(kTarget, "this run's log is detailed, as the settings asked");
    config.detailed_log = false;
    if (auto st = config::save_config_to_dir(config); !st)
      log::warn(kTarget, "could not clear the detailed log setting: {}", st.error());
  }

  // 13. The runtime.
  runtime::Setup setup;
  // The desktop's clipboard goes with the desktop's input; the in-memory platform gets an in-memory one.
  setup.clipboard = clipboard::open_system_clipboard("", !drives_desktop(*platform),
                                                     config.max_clipboard_mb);
  if (!windowless) setup.renderer = [] { return gui::renderer_description(); };
  auto rt = runtime::new_runtime(std::move(config), platform, !windowless, setup);

  // 14. The updater, told how this copy was started.
  update::StartMode started;
  if (serving) started = {update::StartMode::Kind::Serve, value_after(args, "--serve")};
  else if (windowless) started = {update::StartMode::Kind::Headless, std::nullopt};
  runtime::updating::start_updater(*rt, std::move(started));

  // 15. Windowless.
  if (windowless) {
    if (serving) {
      if (auto st = ipc::serve_core_pipe(rt, pipe, core::build_view); !st) {
        log::error(kTarget, "could not serve the core: {}", st.error());
        // Not 0: whoever started this core waits for a pipe that will never be there.
        leave(*rt, 1);
      }
    }
    log::info(kTarget, "running without a window (--headless); Ctrl+C ends it");
    start_signals_thread(rt);
    platform->park_main_thread();
  }

  // 16. The window in this process.
  auto handle = core::new_local_core_handle(rt);
  Status result;
  bool panicked = !panic::guard([&] { result = shell::run_window(handle, rt, rt->config.start_minimized); });
  if (panicked) {
    runtime::shutdown(*rt);
    std::abort();
  }
  leave(*rt, window_result(result));
}

}  // namespace
}  // namespace sk::main

int main(int argc, char** argv) {
  sk::main::hold_stop_events();
  sk::main::Args args(argv + 1, argv + argc);
  return sk::main::run(args);
}
