#pragma once
// The X11 layer: input capture, injection, the cursor and the monitors on an X11
// desktop (and on Xvfb in the tests), with XInput 2, XTest, XRandR and XFixes;
// staying awake through the screen saver extension, desktop notifications
// through the session bus, the window manager's list of windows and the battery
// as UPower reports it. Everything else answers as a platform without that
// facility.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/thread.h"
#include "platform/api/base.h"
#include "platform/x11/display.h"
#include "platform/x11/shared_state.h"

namespace sk::x11 {

struct X11Options {
  std::string display;  // empty: DISPLAY
  // Callback slots; null: the process's own.
  std::shared_ptr<platform::CallbackSlots> slots;
  std::string system_bus;  // where UPower is asked; empty: the system bus
};

class Battery;
class Hooks;
class Injection;
class Toasts;

// The two wishes that keep the screen saver away: either one suspends it, both
// off resume it. The server counts suspensions, so only changes are told.
struct AwakeWishes {
  bool system = false;
  bool display = false;
  bool suspended = false;  // as last told to the server

  // What to tell the server now, if anything.
  std::optional<bool> change() {
    const bool want = system || display;
    if (want == suspended) return std::nullopt;
    suspended = want;
    return want;
  }
};

class X11Platform final : public platform::PlatformBase {
 public:
  static Result<std::shared_ptr<X11Platform>> open(X11Options options = {});
  ~X11Platform() override;

  std::vector<Monitor> monitors() override;
  std::optional<CursorPoint> cursor_position() override;
  void warp_cursor(double x, double y) override;
  void set_pointer_away(bool on) override;
  void set_hide_cursor(bool on) override;
  void set_keys_away(bool on) override;
  void set_pointer_frozen(bool on) override;
  void inject(InjectEvent event) override;
  std::vector<std::string> keyboard_layouts() override;
  LockState lock_key_state() override;
  void keep_system_awake(bool on) override;
  void keep_display_on(bool on) override;
  void wake_display() override;
  void beep() override;
  PowerStatus power_status() override;
  bool lists_windows() override;
  WindowListing window_list() override;
  bool tracks_cursor() override;
  void show_notification(std::string_view tag, std::string_view title, std::string_view text,
                         std::optional<std::vector<std::uint8_t>> icon) override;
  void withdraw_notifications(std::vector<std::string> ids) override;
  std::optional<std::string> capture_support() override;
  Result<std::shared_ptr<CaptureSession>> start_screen_capture(std::size_t monitor,
                                                               const video::MirrorPlan& plan,
                                                               std::string_view codec,
                                                               FrameSink sink) override;
  std::vector<std::string> sendable_codecs() override;
  std::vector<std::string> watchable_codecs() override;
  std::optional<std::string> probe_h264_decoder() override;
  Result<std::shared_ptr<video::VideoDecoder>> choose_decoder(std::uint32_t width,
                                                              std::uint32_t height,
                                                              std::string_view codec) override;

  // Waits until the server has taken every injection so far, the hooks thread
  // has handled what the server sent it and applied the flags, and every
  // notification request has been handled. For tests.
  void settle();

 protected:
  Result<void> start_hooks() override;
  std::optional<std::int64_t> effective_dpi_near(const Monitor& monitor) override;

 private:
  X11Platform(X11Options options, DisplayPtr ops);
  void wake_hooks();
  void apply_awake();  // with ops_mu_ held
  void raise_window(std::uint64_t id);

  X11Options options_;
  std::mutex ops_mu_;  // one thread at a time on ops_
  DisplayPtr ops_;
  bool has_saver_ = false;  // the server has the screen saver extension
  AwakeWishes awake_;  // under ops_mu_
  bool told_no_saver_ = false;  // under ops_mu_
  std::mutex listing_mu_;  // one listing at a time, on a connection of its own
  DisplayPtr listing_;     // opened by the first listing
  std::unique_ptr<Toasts> toasts_;
  std::unique_ptr<Battery> battery_;
  SharedState shared_;
  std::unique_ptr<Injection> injection_;
  std::unique_ptr<Hooks> hooks_;
  std::atomic<Hooks*> live_hooks_{nullptr};  // hooks_ once started, for other threads
};

// Monitors of one connection's default screen, by the monitor list rules.
std::vector<Monitor> read_monitors(Display* d);
// Caps Lock and Num Lock as the keyboard's indicators show them.
LockState read_lock_state(Display* d);
// Xft.dpi from the screen's resource database, when set.
std::optional<std::int64_t> read_xft_dpi(Display* d);

}  // namespace sk::x11
