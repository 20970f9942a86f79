#include "platform/api/base.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/protocol/records.h"
#include "platform/api/rules.h"

namespace sk {

namespace {
// This text is also the identity of the error, so no other error without a cause may use the same
// words.
constexpr std::string_view kDeclinedText = "the prompt for administrator rights was answered No";
}

// A refusal is told apart by its text with no cause under it: errors here are chains of
// texts, not types, and only declined_error makes this one.
Error declined_error() { return Error(std::string(kDeclinedText)); }
// An error that merely has the declined one as its cause does not match, so test for it before
// wrapping it in more context.
bool is_declined(const Error& e) { return e.cause() == nullptr && e.message() == kDeclinedText; }

namespace platform {

namespace {

constexpr const char* kTarget = "skerrivale_platform";

// A beacon of a computer without Bluetooth LE advertising.
class IdleBeacon final : public BluetoothBeacon {
 public:
  BeaconStatus status() const override { return {BeaconStatus::State::Unavailable, kNoBluetooth}; }
  // The sender is taken by value and destroyed on return, so no discovery is ever sent through it.
  Result<void> start(net::BluetoothOffer, kit::Sender<net::Discovered>) override { return Error(kNoBluetooth); }
  void set_beacon_payload(net::BluetoothOffer) override {}
  void stop() override {}
  void unused_text(std::string_view) override {}

 private:
  // Member function bodies are compiled once the class is complete, which is why the methods above
  // can use this. It lets status and start give the same reason.
  static constexpr const char* kNoBluetooth = "Bluetooth is not available on this computer.";
};

// The wording differs from kDeclinedText, so is_declined is false for it: being unable to ask for
// rights is kept apart from a user who answered No.
Error no_elevation() { return Error("this computer cannot start programs with administrator rights"); }

}  // namespace

// A null argument selects the process-wide slots, so slots_ can be used without a check as long as
// process_callback_slots returns an object.
PlatformBase::PlatformBase(std::shared_ptr<CallbackSlots> slots)
    : slots_(slots ? std::move(slots) : process_callback_slots()),
      beacon_(std::make_shared<IdleBeacon>()) {}

Result<void> PlatformBase::start_input_hooks(InputCallback callback) {
  // The atomic exchange lets one caller through even when several arrive together. Later calls
  // return success at once, and the callback they bring is dropped.
  if (hooks_started_.exchange(true)) return {};
  prepare_capture();
  // The slot is filled before the hooks start, so the first event already finds its callback. The
  // started flag belongs to this object but the slots may be shared, so the slot can still refuse,
  // and then the hooks are not started.
  if (!slots_->input.set(std::move(callback))) return Error("capture already started");
  return start_hooks();
}

void PlatformBase::set_system_event_callback(SystemEventCallback callback) {
  slots_->system_event.set(std::move(callback));
}

void PlatformBase::set_display_change_callback(DisplayChangeCallback callback) {
  slots_->display_change.set(std::move(callback));
}

// No text ever comes from this platform, so the callback is dropped at once.
void PlatformBase::set_text_callback(TextCallback) {}

Os PlatformBase::os() const { return Os::Linux; }

// An unknown DPI stays unknown: the caller gets no value rather than an assumed scale, and must
// choose its own fallback.
std::optional<std::uint32_t> PlatformBase::monitor_scale_at(const Monitor& monitor) {
  const std::optional<std::int64_t> dpi = effective_dpi_near(monitor);
  if (!dpi) return std::nullopt;
  return scale_from_dpi(*dpi);
}

std::optional<std::int64_t> PlatformBase::effective_dpi_near(const Monitor&) {
  return std::nullopt;
}

void PlatformBase::inject(InjectEvent) {}
std::vector<std::string> PlatformBase::keyboard_layouts() { return {}; }

void PlatformBase::park_main_thread() {
#ifdef _WIN32
  for (;;) Sleep(INFINITE);
#else
  // On POSIX systems pause returns after each handled signal, so without the loop the first one
  // would release the main thread.
  for (;;) pause();
#endif
}

bool PlatformBase::is_elevated() { return false; }
bool PlatformBase::can_elevate() { return false; }
bool PlatformBase::can_install_display_driver() { return false; }
ServiceState PlatformBase::service_status() { return ServiceState::NoService; }
std::uint8_t PlatformBase::service_link_state() { return kDeskUnknown; }
void PlatformBase::write_event_log(std::string_view) {}
Result<void> PlatformBase::install_service(bool) {
  return Error("this computer has no lock-screen service to install");
}
void PlatformBase::keep_system_awake(bool) {}
void PlatformBase::keep_display_on(bool) {}
void PlatformBase::wake_display() {}
PowerStatus PlatformBase::power_status() { return {0, 2}; }
void PlatformBase::beep() {}
std::optional<std::string> PlatformBase::front_app_id() { return std::nullopt; }
bool PlatformBase::lists_windows() { return false; }
WindowListing PlatformBase::window_list() { return {}; }
std::optional<std::string> PlatformBase::front_window_app() { return std::nullopt; }
LockState PlatformBase::lock_key_state() { return {}; }
// This reads hooks_running_, not the hooks_started_ flag set by start_input_hooks, so a request to
// start is not by itself reported as running.
bool PlatformBase::input_hooks_running() { return hooks_running_.load(); }
bool PlatformBase::permissions_granted() { return true; }
void PlatformBase::request_permissions() {}
std::string PlatformBase::permission_text() {
  return "No special permission is needed on this computer.";
}

void PlatformBase::show_notification(std::string_view tag, std::string_view title,
                                     std::string_view, std::optional<std::vector<std::uint8_t>>) {
  // The debug form of the title is quoted and escaped, so a line break in it cannot split the log
  // entry. The two unnamed arguments are not logged.
  log::debug(kTarget, "no notification centre here for {:?} ({})", title, tag);
}
void PlatformBase::withdraw_notifications(std::vector<std::string>) {}

// A returned text is the reason why something is lacking, as in probe_h264_decoder and
// display_driver_status_text, so a value here means no.
std::optional<std::string> PlatformBase::capture_support() {
  return "This computer cannot send a picture of its screen yet.";
}
void PlatformBase::request_screen_capture() {}
Result<std::shared_ptr<CaptureSession>> PlatformBase::start_screen_capture(
    std::size_t, const video::MirrorPlan&, std::string_view, FrameSink) {
  return Error("this computer cannot capture its screen");
}
std::vector<std::string> PlatformBase::sendable_codecs() { return {}; }
std::vector<std::string> PlatformBase::watchable_codecs() { return {}; }
bool PlatformBase::tracks_cursor() { return false; }
std::optional<std::string> PlatformBase::probe_h264_decoder() {
  return "This computer has no H.264 decoder.";
}
// Every codec is refused, in step with the empty watchable_codecs list. The refused name goes into
// the error text.
Result<std::shared_ptr<video::VideoDecoder>> PlatformBase::choose_decoder(std::uint32_t,
                                                                          std::uint32_t,
                                                                          std::string_view codec) {
  return Error::format("this computer cannot show a screen sent as {}", codec);
}
std::optional<std::string> PlatformBase::display_driver_status_text() {
  return "This computer has no display driver for extra screens.";
}
Result<std::shared_ptr<VirtualDisplayHandle>> PlatformBase::start_virtual_display(
    std::string_view, std::string_view, const video::ExtendPlan&, std::uint32_t) {
  return Error("this computer has no display driver for extra screens");
}
std::shared_ptr<const video::DriverOffer> PlatformBase::check_display_driver() { return nullptr; }
Result<void> PlatformBase::install_display_driver() {
  return Error("this computer has no display driver to install");
}
// Having nothing to remove counts as an error, not as success.
Result<void> PlatformBase::remove_display_driver() {
  return Error("this computer has no display driver to remove");
}
bool PlatformBase::has_display_driver() { return false; }
Result<void> PlatformBase::run_elevated(std::vector<std::string>) { return no_elevation(); }
Result<std::optional<int>> PlatformBase::run_elevated_and_wait(std::vector<std::string>,
                                                               std::chrono::milliseconds) {
  return no_elevation();
}
std::shared_ptr<BluetoothBeacon> PlatformBase::bluetooth() { return beacon_; }

void PlatformBase::use_bluetooth(std::shared_ptr<BluetoothBeacon> beacon) {
  // Null is ignored, so together with the idle beacon from the constructor this keeps bluetooth
  // from returning null. A caller that already holds the old beacon keeps that one.
  if (beacon) beacon_ = std::move(beacon);
}
// Unlike bluetooth, this has no idle object to hand out, so callers must check for null.
std::shared_ptr<CableTransport> PlatformBase::cable_transport() { return nullptr; }

}  // namespace platform
}  // namespace sk
