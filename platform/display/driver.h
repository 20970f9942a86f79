#pragma once
// The program's side of the virtual display driver: opening its control
// interface, the five requests, the driver's devices with their versions and
// restart flags, the package beside the program, and the status and update
// offer built from them. The system under it is a DriverSystem: Windows' device
// and display APIs there, a simulated driver here.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.h"
#include "core/device/device_info.h"
#include "core/video/coding.h"

namespace sk::display {

inline constexpr std::string_view kDisplayTarget = "skerrivale_platform::windows_display";
inline constexpr std::string_view kHardwareId = "Root\\SkerrivaleDisplay";
inline constexpr std::string_view kInfName = "SkerrivaleDisplay.inf";
inline constexpr std::string_view kCatName = "SkerrivaleDisplay.cat";
inline constexpr std::string_view kCerName = "SkerrivaleDisplay.cer";

// Request codes: buffered, device type 0x22, functions 0x800 to 0x804.
inline constexpr std::uint32_t kIoctlProtocol = 0x222000;
inline constexpr std::uint32_t kIoctlAddScreen = 0x222004;
inline constexpr std::uint32_t kIoctlRemoveScreen = 0x222008;
inline constexpr std::uint32_t kIoctlSetMode = 0x22200C;
inline constexpr std::uint32_t kIoctlVersion = 0x222010;

enum class DriverProblem : std::uint8_t { NotInstalled, WrongVersion, NoAnswer, NewerWaiting };
const char* problem_text(DriverProblem p);

// One open handle to the driver's control interface.
class DriverHandle {
 public:
  virtual ~DriverHandle() = default;
  // Bytes the driver wrote into out; errors carry the system's reason.
  virtual Result<std::size_t> ioctl(std::uint32_t code, std::span<const std::uint8_t> in,
                                    std::span<std::uint8_t> out) = 0;
};

struct DisplayDevice {
  std::vector<std::string> hardware_ids;
  std::optional<std::string> driver_version;  // as the system holds it, "a.b.c.d"
  bool needs_restart = false;
  std::string instance_id;  // the system's name for the device; empty when unknown
};

// One active path of the display configuration.
struct DisplayPath {
  bool edid_ids_valid = true;
  std::uint16_t manufacturer = 0;   // EDID bytes 8-9 read little-endian
  std::uint16_t product_code = 0;
  std::optional<std::vector<std::uint8_t>> stored_edid;  // the monitor's stored EDID, when readable
  std::string friendly_name;
  RawRect rect;
  std::string device_name;  // the name a size change is addressed to
};

class DriverSystem {
 public:
  virtual ~DriverSystem() = default;
  // The first path of the driver's interface class; none when none is present.
  virtual std::optional<std::string> first_interface_path() = 0;
  virtual Result<std::unique_ptr<DriverHandle>> open(const std::string& path) = 0;
  virtual Result<std::vector<DisplayDevice>> display_devices() = 0;
  // The active display paths, fresh; an error when the configuration cannot be read.
  virtual Result<std::vector<DisplayPath>> display_paths() = 0;
  // Switches a display to a size; 0 on success, else the system's answer.
  virtual int change_display_size(const std::string& device_name, std::uint32_t w,
                                  std::uint32_t h) = 0;
};

struct OpenDriver {
  std::unique_ptr<DriverHandle> handle;
  std::uint32_t protocol = 0;
};
std::variant<OpenDriver, DriverProblem> open_driver(DriverSystem& system);

bool is_driver_device(const DisplayDevice& d);
Result<bool> list_driver_devices(DriverSystem& system);

struct InstalledDriver {
  bool found = false;
  std::uint64_t version = 0;
  bool restart = false;
};
InstalledDriver installed_driver_state(DriverSystem& system);

// Four decimal parts of 0 to 65535 (optional "+"), as a<<48 | b<<32 | c<<16 | d.
std::optional<std::uint64_t> parse_dotted_version(std::string_view text);
// DriverVer of the [Version] section, after its first comma.
std::optional<std::uint64_t> read_inf_driver_version(std::string_view inf);
// "1.0.0.7".
std::string version_text(std::uint64_t version);

// The folder "driver" beside the running program.
Result<std::filesystem::path> driver_dir();
std::optional<std::uint64_t> package_inf_version(const Result<std::filesystem::path>& dir);

std::optional<std::string> display_driver_status_text(DriverSystem& system,
                                                      const Result<std::filesystem::path>& dir);
std::optional<video::DriverOffer> check_display_driver(DriverSystem& system,
                                                       const Result<std::filesystem::path>& dir);

}  // namespace sk::display
