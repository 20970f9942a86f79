#pragma once
// The in-memory platform: for tests, and for the program when it runs without a
// desktop. The test sets its monitors, cursor and lock keys, feeds captured input
// through the hooks thread and reads back what was injected.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/thread.h"
#include "platform/api/base.h"

namespace sk::sim {

// A monitor as the system would describe it.
struct SimMonitor {
  std::string name;  // empty gives "Display {n}"
  bool primary = false;
  RawRect rect;
  std::optional<std::int64_t> effective_dpi = 96;  // none when the system gives none
  double raw_dpi_x = 96;                           // 96 means unknown
  double raw_dpi_y = 96;
};

struct SimOptions {
  // Callback slots; null gives this object slots of its own.
  std::shared_ptr<platform::CallbackSlots> slots;
  // A file of CapturedInput lines, one JSON value a line, fed through the hooks
  // once they start (test mode).
  std::optional<std::string> input_script;
  // A file each injected event is appended to as a JSON line.
  std::optional<std::string> injected_log;
};

// Options from SKERRIVALE_SIM_INPUT and SKERRIVALE_SIM_INJECTED.
SimOptions sim_options_from_env();

class SimPlatform final : public platform::PlatformBase {
 public:
  explicit SimPlatform(SimOptions options = {});
  ~SimPlatform() override;

  // What the test sets.
  void set_monitors(std::vector<SimMonitor> monitors);
  void set_cursor(std::optional<CursorPoint> point);
  void set_lock_keys(LockState locks);
  void set_keyboard_layouts(std::vector<std::string> layouts);

  // Feeds one event through the hooks thread and waits for the callback's answer.
  // An event the answer swallows never reaches the applications; a passed motion
  // moves the cursor unless the pointer is away or frozen. Pass while the hooks are
  // not running.
  InputAnswer feed(CapturedInput input);
  // Raises the system-event or display-change callback on the hooks thread.
  void raise_system_event(std::uint8_t kind);
  void raise_display_change();
  // Waits until the hooks thread has handled everything posted so far.
  void drain();

  // What it was asked.
  std::vector<CapturedInput> delivered() const;  // events that reached the applications
  std::vector<InjectEvent> injected() const;
  std::optional<CursorPoint> last_warp() const;
  bool pointer_away() const;
  bool keys_away() const;
  bool pointer_frozen() const;
  bool hide_cursor() const;
  bool cursor_hidden() const;
  // The elevated starts asked for, each with its arguments, and what they answer
  // (started by default; `declined_error()` for a refused prompt). A computer set
  // to have no administrator rights to give answers every start with the base's
  // error, whatever was set to answer.
  std::vector<std::vector<std::string>> elevated_starts() const;
  void answer_elevated(Result<void> answer);
  void set_can_elevate(bool can);
  void set_can_install_display_driver(bool can);
  // The notifications shown, in order, and each list of tags withdrawn.
  struct ShownNotification {
    std::string tag, title, text;
    std::optional<std::vector<std::uint8_t>> icon;
  };
  std::vector<ShownNotification> shown_notifications() const;
  std::vector<std::vector<std::string>> withdrawn_notifications() const;

  // Platform operations answered here.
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
  bool tracks_cursor() override;
  bool can_elevate() override;
  bool can_install_display_driver() override;
  Result<void> run_elevated(std::vector<std::string> args) override;
  void show_notification(std::string_view tag, std::string_view title, std::string_view text,
                         std::optional<std::vector<std::uint8_t>> icon) override;
  void withdraw_notifications(std::vector<std::string> ids) override;

 protected:
  Result<void> start_hooks() override;
  std::optional<std::int64_t> effective_dpi_near(const Monitor& monitor) override;

 private:
  // Runs a task on the hooks thread; false when the hooks do not run.
  bool post(std::function<void()> task);
  void hooks_loop();
  InputAnswer handle(const CapturedInput& input);
  void run_script(const std::string& path);
  void update_cursor_hidden();

  SimOptions options_;
  mutable std::mutex mu_;
  std::vector<std::vector<std::string>> elevated_starts_;  // guarded by mu_
  Result<void> elevated_answer_;                           // guarded by mu_
  bool can_elevate_ = true;                                // guarded by mu_
  bool can_install_driver_ = true;                         // guarded by mu_
  std::vector<ShownNotification> shown_;                   // guarded by mu_
  std::vector<std::vector<std::string>> withdrawn_;        // guarded by mu_
  std::vector<SimMonitor> monitors_;
  std::optional<CursorPoint> cursor_;
  std::optional<CursorPoint> last_warp_;
  LockState locks_;
  std::vector<std::string> layouts_;
  std::vector<CapturedInput> delivered_;
  std::vector<InjectEvent> injected_;
  bool pointer_away_ = false;
  bool keys_away_ = false;
  bool frozen_ = false;
  bool hide_cursor_ = true;
  bool cursor_hidden_ = false;

  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  bool accepting_ = false;
  bool stopping_ = false;
  Thread hooks_;
};

}  // namespace sk::sim
