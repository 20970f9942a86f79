#pragma once
// The Windows platform object: input through the hooks thread, injection through
// SendInput with its book, the cursor and its hiding, the monitors, the keyboard
// layouts, the keep-awake requests, the window list and the lock-screen service's
// link, elevation, the service's state, the event log and notifications, screen
// capture, decoding and the display driver.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/api/base.h"
#include "platform/windows/base/helpers.h"
#include "platform/windows/input/hook_core.h"
#include "platform/windows/input/hooks_win32.h"
#include "platform/windows/input/inject_core.h"
#include "platform/windows/link/link.h"

namespace sk::windows {

struct WindowsOptions {
  // Callback slots; null: the process's own.
  std::shared_ptr<platform::CallbackSlots> slots;
  // How the service's pipe is reached; null: the service's own pipe, checked to be
  // served by the system account.
  std::shared_ptr<ServiceConnector> service_connector;
  // The service as the system sees it, before the link is asked; null: the Program
  // Files test and the service control manager.
  std::function<ServiceState()> service_manager;
};

class WindowsPlatform final : public platform::PlatformBase {
 public:
  explicit WindowsPlatform(WindowsOptions options = {});
  ~WindowsPlatform() override;

  Os os() const override;
  std::vector<Monitor> monitors() override;
  std::optional<CursorPoint> cursor_position() override;
  void warp_cursor(double x, double y) override;
  void set_pointer_away(bool on) override;
  void set_hide_cursor(bool on) override;
  void set_keys_away(bool on) override;
  void set_pointer_frozen(bool on) override;
  void inject(InjectEvent event) override;
  std::vector<std::string> keyboard_layouts() override;
  void keep_system_awake(bool on) override;
  void keep_display_on(bool on) override;
  void wake_display() override;
  PowerStatus power_status() override;
  void beep() override;
  bool lists_windows() override;
  WindowListing window_list() override;
  std::optional<std::string> front_window_app() override;
  LockState lock_key_state() override;
  std::string permission_text() override;
  bool tracks_cursor() override;
  std::uint8_t service_link_state() override;
  // Elevation, the service and the event log: elevation_win32.cpp, event_log_win32.cpp.
  bool is_elevated() override;
  bool can_elevate() override;
  bool can_install_display_driver() override;
  Result<void> run_elevated(std::vector<std::string> args) override;
  Result<std::optional<int>> run_elevated_and_wait(std::vector<std::string> args,
                                                   std::chrono::milliseconds limit) override;
  Result<void> install_service(bool install) override;
  ServiceState service_status() override;
  void write_event_log(std::string_view text) override;
  void show_notification(std::string_view tag, std::string_view title, std::string_view text,
                         std::optional<std::vector<std::uint8_t>> icon) override;

  // Screen capture: platform_capture_win32.cpp.
  std::optional<std::string> capture_support() override;
  Result<std::shared_ptr<CaptureSession>> start_screen_capture(std::size_t monitor,
                                                               const video::MirrorPlan& plan,
                                                               std::string_view codec,
                                                               FrameSink sink) override;
  std::vector<std::string> sendable_codecs() override;
  // Decoding: platform_decode_win32.cpp.
  std::vector<std::string> watchable_codecs() override;
  std::optional<std::string> probe_h264_decoder() override;
  Result<std::shared_ptr<video::VideoDecoder>> choose_decoder(std::uint32_t width,
                                                              std::uint32_t height,
                                                              std::string_view codec) override;
  // The display driver: platform_display_win32.cpp.
  std::optional<std::string> display_driver_status_text() override;
  Result<std::shared_ptr<VirtualDisplayHandle>> start_virtual_display(
      std::string_view name, std::string_view key, const video::ExtendPlan& plan,
      std::uint32_t largest) override;
  std::shared_ptr<const video::DriverOffer> check_display_driver() override;
  Result<void> install_display_driver() override;
  Result<void> remove_display_driver() override;
  bool has_display_driver() override;

  // What reached the hooks, for the wine tests; null before the hooks started.
  HookTally* tally();
  bool cursor_hidden() const { return cursor_hidden_.load(); }

 protected:
  void prepare_capture() override;
  Result<void> start_hooks() override;
  std::optional<std::int64_t> effective_dpi_near(const Monitor& monitor) override;

 private:
  void hide_system_cursors();
  void restore_system_cursors();
  void start_service_link();

  std::mutex inject_mu_;
  InjectCore inject_core_;  // the book, under inject_mu_
  std::atomic<bool> hide_cursor_enabled_{true};
  std::atomic<bool> cursor_hidden_{false};
  std::unique_ptr<HooksThread> hooks_;
  std::atomic<HooksThread*> live_hooks_{nullptr};
  // The lock-screen client, made at the first start of the hooks and kept.
  std::shared_ptr<ServiceConnector> service_connector_;
  std::function<ServiceState()> service_manager_;
  std::shared_ptr<LockScreenClient> lock_screen_owned_;
  std::atomic<LockScreenClient*> lock_screen_client_{nullptr};
};

std::shared_ptr<WindowsPlatform> new_windows_platform(WindowsOptions options = {});

// One request to the process's power thread skerrivale-power, started on first use.
void send_power_request(PowerRequest request);

}  // namespace sk::windows
