#pragma once
// The administrator's commands: install, uninstall, start and stop the service,
// over the system's service manager and registry.

#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/error.h"

namespace sk::install {

inline constexpr std::string_view kServiceName = "SkerrivaleService";
inline constexpr std::string_view kPolicyKey = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System)";
inline constexpr std::string_view kPolicyValue = "SoftwareSASGeneration";
inline constexpr std::string_view kMarkerKey = R"(SOFTWARE\Skerrivale\Service)";
inline constexpr std::string_view kMarkerValue = "SetSoftwareSASGeneration";

// System error numbers the commands tell apart.
inline constexpr std::uint32_t kServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kServiceExists = 1073;
inline constexpr std::uint32_t kServiceAlreadyRunning = 1056;
inline constexpr std::uint32_t kServiceNotActive = 1062;

// One registered service; every call answers 0 or the system error number.
class ServiceHandle {
 public:
  virtual ~ServiceHandle() = default;
  virtual std::uint32_t update(const std::filesystem::path& image) = 0;
  virtual std::uint32_t describe() = 0;
  virtual std::uint32_t set_failure_actions() = 0;
  virtual std::uint32_t start() = 0;
  virtual std::uint32_t send_stop() = 0;
  // True when the query worked and the service is stopped.
  virtual bool is_stopped() = 0;
  virtual std::uint32_t remove() = 0;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // The manager itself; an error when it cannot be opened.
  virtual Status open() = 0;
  struct Made {
    std::unique_ptr<ServiceHandle> handle;
    std::uint32_t error = 0;
  };
  virtual Made create(const std::filesystem::path& image) = 0;
  virtual Made open_existing() = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  virtual std::optional<std::uint32_t> read_dword(std::string_view key, std::string_view value) = 0;
  // Writes 1.
  virtual Status write_dword(std::string_view key, std::string_view value) = 0;
  // False when the key could not be opened; a failed deletion in it is not reported.
  virtual bool delete_value(std::string_view key, std::string_view value) = 0;
  virtual void delete_key(std::string_view key) = 0;
};

struct CommandSystem {
  ServiceManager* manager = nullptr;
  Registry* registry = nullptr;
  std::filesystem::path executable;
  bool under_program_files = false;
  bool client_beside = false;  // the desktop program next to the executable
  std::string client_file_name = "skerrivale.exe";
  // The stop's twenty seconds run on this clock; pause waits between queries.
  Clock* clock = &system_clock();
  std::function<void()> pause;
};

Status install_service(const CommandSystem& system);
// One of the four by its argument; for --install the location facts are found here.
Status run_command(std::string_view which, CommandSystem system,
                   const std::function<bool(const std::filesystem::path&)>& under_program_files);
Status uninstall_service(const CommandSystem& system);
Status start_service(const CommandSystem& system);
Status stop_command(const CommandSystem& system);

// This system has none: every command fails at opening it.
std::unique_ptr<ServiceManager> make_unavailable_manager();
std::unique_ptr<Registry> make_unavailable_registry();

}  // namespace sk::install
