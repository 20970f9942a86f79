#include "service/src/manager/install.h"

#include <thread>

#include "core/base/log.h"
#include "core/config/files/files.h"

namespace sk::install {

namespace {

constexpr std::string_view kTarget = "skerrivale_service::install";

Status stop_service(ServiceHandle& service, const CommandSystem& system) {
  if (const std::uint32_t err = service.send_stop(); err != 0) {
    if (err == kServiceNotActive) return {};
    return Error::format("could not stop the service (error {})", err);
  }
  const Instant deadline = system.clock->now() + std::chrono::seconds(20);
  while (true) {
    if (system.clock->now() >= deadline) return Error("the service did not stop within twenty seconds");
    if (service.is_stopped()) {
      log::info(kTarget, "stopped the service");
      return {};
    }
    if (system.pause) {
      system.pause();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
}

Result<std::unique_ptr<ServiceHandle>> open_service(ServiceManager& manager) {
  auto made = manager.open_existing();
  if (made.handle) return std::move(made.handle);
  if (made.error == kServiceDoesNotExist || made.error == 0) return std::unique_ptr<ServiceHandle>();
  return Error::format("could not open the service (error {})", made.error);
}

void set_policy(Registry& registry) {
  if (auto now = registry.read_dword(kPolicyKey, kPolicyValue)) {
    log::info(kTarget, "{} is {} already; left as it is", kPolicyValue, *now);
    return;
  }
  Status wrote = registry.write_dword(kPolicyKey, kPolicyValue);
  if (wrote) wrote = registry.write_dword(kMarkerKey, kMarkerValue);
  if (!wrote) {
    log::warn(kTarget, "Ctrl+Alt+Del will not work from another computer: {}", wrote.error().to_string());
    return;
  }
  log::info(kTarget, "set {} to 1, so the service can press Ctrl+Alt+Del", kPolicyValue);
}

}  // namespace

Status install_service(const CommandSystem& system) {
  const std::string exe = fsutil::path_text(system.executable);
  if (!system.under_program_files) {
    return Error::format(
        "{} is not under Program Files: a service run from a folder its user can write to would let any program of "
        "theirs run as SYSTEM. Install Skerrivale for all users first.",
        exe);
  }
  if (!system.client_beside) return Error::format("{} is not beside {}", system.client_file_name, exe);
  SK_CHECK(system.manager->open());
  auto made = system.manager->create(system.executable);
  std::unique_ptr<ServiceHandle> service = std::move(made.handle);
  if (service) {
    log::info(kTarget, "installed the service, running {}", exe);
  } else if (made.error == kServiceExists) {
    SK_TRY(service, open_service(*system.manager));
    if (!service) return Error("the service exists and then did not");
    if (const std::uint32_t err = service->update(system.executable); err != 0) {
      return Error::format("could not update the service (error {})", err);
    }
    log::info(kTarget, "the service was installed already; it now runs {}", exe);
  } else {
    return Error::format("could not install the service (error {})", made.error);
  }
  if (const std::uint32_t err = service->describe(); err != 0) {
    log::warn(kTarget, "could not describe the service (error {})", err);
  }
  if (const std::uint32_t err = service->set_failure_actions(); err != 0) {
    log::warn(kTarget, "could not ask for the service to be restarted if it fails (error {})", err);
  }
  set_policy(*system.registry);
  if (const std::uint32_t err = service->start(); err != 0 && err != kServiceAlreadyRunning) {
    return Error::format("installed the service, but it would not start (error {})", err);
  }
  log::info(kTarget, "the service is running");
  return {};
}

Status run_command(std::string_view which, CommandSystem system,
                   const std::function<bool(const std::filesystem::path&)>& under_program_files) {
  if (which == "--install") {
    system.under_program_files = under_program_files(system.executable);
    std::error_code ec;
    system.client_beside = std::filesystem::exists(system.executable.parent_path() / system.client_file_name, ec);
    return install_service(system);
  }
  if (which == "--uninstall") return uninstall_service(system);
  if (which == "--start") return start_service(system);
  return stop_command(system);
}

Status uninstall_service(const CommandSystem& system) {
  SK_CHECK(system.manager->open());
  SK_TRY(auto service, open_service(*system.manager));
  if (!service) {
    log::info(kTarget, "the service was not installed");
  } else {
    SK_CHECK(stop_service(*service, system));
    if (const std::uint32_t err = service->remove(); err != 0) {
      return Error::format("could not remove the service (error {})", err);
    }
    log::info(kTarget, "removed the service");
  }
  // The policy value goes only when this installation made it.
  if (system.registry->read_dword(kMarkerKey, kMarkerValue) == 1u) {
    if (system.registry->delete_value(kPolicyKey, kPolicyValue)) {
      log::info(kTarget, "put {} back as it was: not set", kPolicyValue);
    }
    system.registry->delete_key(kMarkerKey);
  }
  return {};
}

Status start_service(const CommandSystem& system) {
  SK_CHECK(system.manager->open());
  SK_TRY(auto service, open_service(*system.manager));
  if (!service) return {};
  if (const std::uint32_t err = service->start(); err != 0 && err != kServiceAlreadyRunning) {
    return Error::format("the service would not start (error {})", err);
  }
  log::info(kTarget, "the service is running");
  return {};
}

Status stop_command(const CommandSystem& system) {
  SK_CHECK(system.manager->open());
  SK_TRY(auto service, open_service(*system.manager));
  if (!service) return {};
  return stop_service(*service, system);
}

namespace {

class UnavailableManager : public ServiceManager {
 public:
  Status open() override { return Error("this system has no service manager"); }
  Made create(const std::filesystem::path&) override { return {nullptr, kServiceDoesNotExist}; }
  Made open_existing() override { return {nullptr, kServiceDoesNotExist}; }
};

class UnavailableRegistry : public Registry {
 public:
  std::optional<std::uint32_t> read_dword(std::string_view, std::string_view) override { return std::nullopt; }
  Status write_dword(std::string_view, std::string_view) override {
    return Error("this system has no service manager");
  }
  bool delete_value(std::string_view, std::string_view) override { return false; }
  void delete_key(std::string_view) override {}
};

}  // namespace

std::unique_ptr<ServiceManager> make_unavailable_manager() { return std::make_unique<UnavailableManager>(); }
std::unique_ptr<Registry> make_unavailable_registry() { return std::make_unique<UnavailableRegistry>(); }

}  // namespace sk::install
