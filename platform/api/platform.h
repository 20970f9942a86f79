#pragma once
// Platform: everything the runtime and main ask of the operating system goes
// through this one object. Implementations: platform/sim (in memory, for tests
// and desktop-less runs), platform/x11 (input, cursor and monitors on an X11
// desktop) and, later, the Windows object. make_platform picks one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/device/device_info.h"
#include "core/input/input.h"
#include "core/kit/channel.h"
#include "core/nearby/bluetooth_beacon.h"
#include "core/net/events.h"
#include "core/protocol/records.h"
#include "platform/api/cables.h"

namespace sk {

// Records of screen capture, decoding and the display driver; the video
// subsystem defines them, this interface only passes them through.
namespace video {
struct MirrorPlan;
struct EncodedFrame;
struct ExtendPlan;
struct DriverOffer;
class VideoDecoder;
}  // namespace video

// What the lock-screen service is doing.
enum class ServiceState : std::uint8_t {
  Running = 0,
  Connected = 1,
  PathUnknown = 2,
  NotForAllUsers = 3,
  NotInstalled = 4,
  NotRunning = 5,
  // This system has no lock-screen service to install: the setting is not offered.
  NoService = 6,
};

// One listing of this computer's windows: the entries and the icons they name.
struct WindowListing {
  std::vector<protocol::WindowEntry> windows;
  std::vector<protocol::WindowIcon> icons;
};

struct PowerStatus {
  std::uint8_t battery_percent = 0;  // 0 to 100, or what the system reports
  std::uint8_t charging = 2;         // 0 no, 1 yes, 2 unknown or no battery
  friend bool operator==(const PowerStatus&, const PowerStatus&) = default;
};

struct LockState {
  bool caps = false;
  bool num = false;
  friend bool operator==(const LockState&, const LockState&) = default;
};

struct CursorPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const CursorPoint&, const CursorPoint&) = default;
};

// Desk values of Platform::service_link_state.
inline constexpr std::uint8_t kDeskDesktop = 0;
inline constexpr std::uint8_t kDeskLockScreen = 1;
inline constexpr std::uint8_t kDeskPrompt = 2;
inline constexpr std::uint8_t kDeskUnknown = 255;

// System-event kinds handed to the system-event callback.
inline constexpr std::uint8_t kSystemSuspending = 0;
inline constexpr std::uint8_t kSystemResumed = 1;
inline constexpr std::uint8_t kSystemDesktopSwitched = 2;
inline constexpr std::uint8_t kSystemSessionEnding = 3;

// The error of an elevated start refused at the administrator prompt.
Error declined_error();
bool is_declined(const Error& e);

using InputCallback = std::function<InputAnswer(const CapturedInput&)>;
using SystemEventCallback = std::function<void(std::uint8_t kind)>;
using DisplayChangeCallback = std::function<void()>;
using TextCallback = std::function<void(std::string)>;
using FrameSink = std::function<void(const video::EncodedFrame&)>;

// A running capture of one monitor. Dropping the last reference stops it.
class CaptureSession {
 public:
  virtual ~CaptureSession() = default;
  virtual void request_keyframe() = 0;
  virtual void set_bit_rate(std::uint32_t bits_per_second) = 0;  // 0 is taken as 1
  virtual void set_max_fps(std::uint8_t fps) = 0;                // 0: no cap
  virtual std::optional<std::string> failure_text() const = 0;
};

// One display of the virtual display driver.
class VirtualDisplayHandle {
 public:
  virtual ~VirtualDisplayHandle() = default;
  // Where the desktop shows the screen now; none while it is not listed (yet).
  virtual std::optional<RawRect> find_monitor() const = 0;
  virtual void move_to(std::int32_t x, std::int32_t y) = 0;  // does nothing here
  virtual bool has_size(const RawRect& rect, const video::ExtendPlan& plan) const = 0;
  virtual bool resize_later(const video::ExtendPlan& plan) = 0;
  virtual Result<void> set_mode(const video::ExtendPlan& plan) = 0;
};

// The 57 operations, in their declared order. Every operation may be called
// from any thread.
class Platform {
 public:
  virtual ~Platform() = default;

  virtual Os os() const = 0;
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<std::uint32_t> monitor_scale_at(const Monitor& monitor) = 0;
  virtual std::optional<CursorPoint> cursor_position() = 0;
  virtual void warp_cursor(double x, double y) = 0;
  virtual void set_pointer_away(bool on) = 0;
  virtual void set_hide_cursor(bool on) = 0;
  virtual void set_keys_away(bool on) = 0;
  virtual void set_pointer_frozen(bool on) = 0;
  virtual void inject(InjectEvent event) = 0;
  virtual std::vector<std::string> keyboard_layouts() = 0;
  [[noreturn]] virtual void park_main_thread() = 0;
  virtual bool is_elevated() = 0;
  // Whether this computer can start programs with administrator rights at all.
  virtual bool can_elevate() = 0;
  virtual ServiceState service_status() = 0;
  virtual std::uint8_t service_link_state() = 0;
  virtual void write_event_log(std::string_view text) = 0;
  virtual Result<void> install_service(bool install) = 0;
  virtual void keep_system_awake(bool on) = 0;
  virtual void keep_display_on(bool on) = 0;
  virtual void wake_display() = 0;
  virtual PowerStatus power_status() = 0;
  virtual void beep() = 0;
  virtual void set_system_event_callback(SystemEventCallback callback) = 0;
  virtual void set_display_change_callback(DisplayChangeCallback callback) = 0;
  virtual std::optional<std::string> front_app_id() = 0;
  virtual void set_text_callback(TextCallback callback) = 0;
  virtual bool lists_windows() = 0;
  virtual WindowListing window_list() = 0;
  virtual std::optional<std::string> front_window_app() = 0;
  virtual LockState lock_key_state() = 0;
  virtual Result<void> start_input_hooks(InputCallback callback) = 0;
  virtual bool input_hooks_running() = 0;
  virtual bool permissions_granted() = 0;
  virtual void request_permissions() = 0;
  virtual std::string permission_text() = 0;
  virtual void show_notification(std::string_view tag, std::string_view title,
                                 std::string_view text,
                                 std::optional<std::vector<std::uint8_t>> icon) = 0;
  virtual void withdraw_notifications(std::vector<std::string> ids) = 0;
  // None when this computer can capture its screen, else why not.
  virtual std::optional<std::string> capture_support() = 0;
  virtual void request_screen_capture() = 0;
  virtual Result<std::shared_ptr<CaptureSession>> start_screen_capture(
      std::size_t monitor, const video::MirrorPlan& plan, std::string_view codec,
      FrameSink sink) = 0;
  virtual std::vector<std::string> sendable_codecs() = 0;
  virtual std::vector<std::string> watchable_codecs() = 0;
  virtual bool tracks_cursor() = 0;
  virtual std::optional<std::string> probe_h264_decoder() = 0;
  virtual Result<std::shared_ptr<video::VideoDecoder>> choose_decoder(std::uint32_t width,
                                                                      std::uint32_t height,
                                                                      std::string_view codec) = 0;
  virtual std::optional<std::string> display_driver_status_text() = 0;
  // name: as people see it; key: the same for the same screen; largest: the
  // largest pixel side the screen may be asked for.
  virtual Result<std::shared_ptr<VirtualDisplayHandle>> start_virtual_display(
      std::string_view name, std::string_view key, const video::ExtendPlan& plan,
      std::uint32_t largest) = 0;
  // Null when there is nothing to offer.
  virtual std::shared_ptr<const video::DriverOffer> check_display_driver() = 0;
  virtual Result<void> install_display_driver() = 0;
  // Whether this computer has a display driver of ours to install at all.
  virtual bool can_install_display_driver() = 0;
  virtual Result<void> remove_display_driver() = 0;
  virtual bool has_display_driver() = 0;
  virtual Result<void> run_elevated(std::vector<std::string> args) = 0;
  virtual Result<std::optional<int>> run_elevated_and_wait(std::vector<std::string> args,
                                                           std::chrono::milliseconds limit) = 0;
  virtual std::shared_ptr<BluetoothBeacon> bluetooth() = 0;
  // The phone-cable service; null when this platform has none.
  virtual std::shared_ptr<CableTransport> cable_transport() = 0;
};

using PlatformPtr = std::shared_ptr<Platform>;

}  // namespace sk
