#pragma once
// What every platform layer here shares: the set-once callbacks, the hooks start
// rule, and the answers of a platform without a facility (no service, no display
// driver, no screen capture, no notifications, no elevation).

#include <atomic>
#include <memory>

#include "platform/api/platform.h"
#include "platform/api/slots.h"

namespace sk::platform {

class PlatformBase : public Platform {
 public:
  explicit PlatformBase(std::shared_ptr<CallbackSlots> slots);

  const CallbackSlots& slots() const { return *slots_; }

  // The first call on this object takes the process's input slot and starts the
  // hooks; later calls drop their callback and succeed. "capture already started"
  // when another object of the process holds the slot.
  Result<void> start_input_hooks(InputCallback callback) final;
  void set_system_event_callback(SystemEventCallback callback) final;
  void set_display_change_callback(DisplayChangeCallback callback) final;
  void set_text_callback(TextCallback callback) final;

  Os os() const override;
  std::optional<std::uint32_t> monitor_scale_at(const Monitor& monitor) override;
  void inject(InjectEvent event) override;
  std::vector<std::string> keyboard_layouts() override;
  [[noreturn]] void park_main_thread() override;
  bool is_elevated() override;
  bool can_elevate() override;
  bool can_install_display_driver() override;
  ServiceState service_status() override;
  std::uint8_t service_link_state() override;
  void write_event_log(std::string_view text) override;
  Result<void> install_service(bool install) override;
  void keep_system_awake(bool on) override;
  void keep_display_on(bool on) override;
  void wake_display() override;
  PowerStatus power_status() override;
  void beep() override;
  std::optional<std::string> front_app_id() override;
  bool lists_windows() override;
  WindowListing window_list() override;
  std::optional<std::string> front_window_app() override;
  LockState lock_key_state() override;
  bool input_hooks_running() override;
  bool permissions_granted() override;
  void request_permissions() override;
  std::string permission_text() override;
  void show_notification(std::string_view tag, std::string_view title, std::string_view text,
                         std::optional<std::vector<std::uint8_t>> icon) override;
  void withdraw_notifications(std::vector<std::string> ids) override;
  std::optional<std::string> capture_support() override;
  void request_screen_capture() override;
  Result<std::shared_ptr<CaptureSession>> start_screen_capture(std::size_t monitor,
                                                               const video::MirrorPlan& plan,
                                                               std::string_view codec,
                                                               FrameSink sink) override;
  std::vector<std::string> sendable_codecs() override;
  std::vector<std::string> watchable_codecs() override;
  bool tracks_cursor() override;
  std::optional<std::string> probe_h264_decoder() override;
  Result<std::shared_ptr<video::VideoDecoder>> choose_decoder(std::uint32_t width,
                                                              std::uint32_t height,
                                                              std::string_view codec) override;
  std::optional<std::string> display_driver_status_text() override;
  Result<std::shared_ptr<VirtualDisplayHandle>> start_virtual_display(
      std::string_view name, std::string_view key, const video::ExtendPlan& plan,
      std::uint32_t largest) override;
  std::shared_ptr<const video::DriverOffer> check_display_driver() override;
  Result<void> install_display_driver() override;
  Result<void> remove_display_driver() override;
  bool has_display_driver() override;
  Result<void> run_elevated(std::vector<std::string> args) override;
  Result<std::optional<int>> run_elevated_and_wait(std::vector<std::string> args,
                                                   std::chrono::milliseconds limit) override;
  std::shared_ptr<BluetoothBeacon> bluetooth() override;
  std::shared_ptr<CableTransport> cable_transport() override;
  // In place of the idle beacon; before the platform is shared.
  void use_bluetooth(std::shared_ptr<BluetoothBeacon> beacon);

 protected:
  // Runs once, on the first start of the hooks, before the callback is stored.
  virtual void prepare_capture() {}
  // Starts the layer's hooks thread; called once, after the slot was filled.
  virtual Result<void> start_hooks() = 0;
  // Effective DPI of the monitor nearest the given one's centre; none when unknown.
  virtual std::optional<std::int64_t> effective_dpi_near(const Monitor& monitor);

  std::atomic<bool> hooks_running_{false};

 private:
  std::shared_ptr<CallbackSlots> slots_;
  std::atomic<bool> hooks_started_{false};
  std::shared_ptr<BluetoothBeacon> beacon_;
};

}  // namespace sk::platform
