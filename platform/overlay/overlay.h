#pragma once
// Overlays over this computer's monitors: dimming, the curtain of a black-out
// (kept up by a lease that must be renewed every 10 seconds), the blink of a
// ring and a presenter's dot. The state here is thread-safe and never touches a
// window: it computes an OverlayPlan and wakes the overlay thread
// "skerrivale-overlay", which applies it to a Surface.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/thread.h"
#include "core/device/device_info.h"

namespace sk::overlay {

inline constexpr std::string_view kOverlayTarget = "skerrivale_platform::overlay";
inline constexpr double kCurtainLevel = 254.0 / 255.0;
inline constexpr double kBlinkLevel = 0.65;

struct OverlayPlan {
  double level = 0;
  bool visible = false;
  bool blink_lit = false;
  bool curtain_up = false;
  friend bool operator==(const OverlayPlan&, const OverlayPlan&) = default;
};

struct LaserDot {
  bool shown = false;
  double x = 0;
  double y = 0;
};

struct CurtainLabel {
  std::string line1;  // "In use from " and the holders
  std::string line2;
  friend bool operator==(const CurtainLabel&, const CurtainLabel&) = default;
};

using WindowId = std::uint64_t;

// The windows of the overlay thread. Every call comes from that thread.
class Surface {
 public:
  virtual ~Surface() = default;
  // Whether a window of this surface can be kept out of a screen capture at all.
  virtual bool can_exclude_from_capture() const = 0;
  virtual std::vector<RawRect> monitors() = 0;
  virtual std::optional<WindowId> make_window(const RawRect& rect) = 0;
  virtual bool exclude_from_capture(WindowId w) = 0;
  virtual void destroy_window(WindowId w) = 0;
  virtual void set_alpha(WindowId w, std::uint8_t alpha) = 0;
  // Paints black or white, with the label when there is one.
  virtual void repaint(WindowId w, bool white, const std::optional<CurtainLabel>& label) = 0;
  virtual void raise(WindowId w) = 0;
  virtual std::optional<WindowId> make_dot() = 0;  // 26 x 26, round
  virtual bool exclude_dot(WindowId w) = 0;
  virtual void place_dot(WindowId w, std::int32_t left, std::int32_t top) = 0;  // and show it
  virtual void hide_dot(WindowId w) = 0;
};

// How the overlay thread waits between applies. Without one it waits on a
// condition variable; a desktop whose windows need their messages handled on
// the thread that made them (Windows) pumps them here instead.
class MessageLoop {
 public:
  enum class Event : std::uint8_t { Wake, Tick, Ended };
  virtual ~MessageLoop() = default;
  // On the overlay thread, first of all: from then on wake() reaches it.
  virtual void begin() = 0;
  // From any thread: wakes wait(). Before begin() it is lost, which is harmless:
  // the thread applies the current plan once it has begun.
  virtual void wake() = 0;
  // On the overlay thread: handles its windows' messages until woken, or, while
  // `ticking`, until the on-top tick (every 250 ms). Ended: the queue has ended.
  virtual Event wait(bool ticking) = 0;
  // On the overlay thread, last of all.
  virtual void end() = 0;
};

struct OverlayOptions {
  // Made on the overlay thread when it starts.
  std::function<std::unique_ptr<Surface>()> make_surface;
  // Made with the overlay; null: the thread waits on a condition variable.
  std::function<std::unique_ptr<MessageLoop>()> make_loop;
  // Locks this computer; called by the panic hook while the curtain is up.
  std::function<void()> lock_computer;
  Clock* clock = &system_clock();
  std::function<void(Duration)> sleep;  // null: the thread sleeps
  bool install_panic_hook = true;
  // Whether the surface can keep windows out of a capture; known before it is made.
  bool surface_excludes = true;
};

class Overlay {
 public:
  explicit Overlay(OverlayOptions options);
  ~Overlay();

  // A text puts the curtain up or changes it; none takes it down. Answers
  // whether the curtain can show: false while nothing can hide the screens.
  bool curtain_lease(std::optional<std::string> text);
  void renew_curtain_lease();
  // The curtain is up and something can show it.
  bool curtain_is_up();
  // The last applied plan had the curtain up over every monitor.
  bool curtain_covers() const { return covers_.load(); }
  // False once (or as long as) no overlay window can be kept out of a capture.
  bool hides_from_capture() const;
  void set_dim_level(double level);
  void start_blink(bool on);
  void set_laser(LaserDot dot);
  void set_overlay_wanted(bool wanted);
  void refresh();
  void monitors_changed();

  // For tests.
  OverlayPlan plan() const;
  std::optional<std::string> curtain_text() const;
  // Waits until the overlay thread has applied everything posted so far.
  void settle();
  bool thread_started() const { return thread_started_.load(); }
  // Runs the panic hook's check as a panic would.
  void on_panic();
  // Threads of lease watches and blinks not joined yet, and how many of them still run.
  struct HelperThreads {
    std::size_t unjoined = 0;
    std::size_t running = 0;
  };
  HelperThreads helper_threads();

 private:
  void start_thread();
  // Starts a lease watch or a blink loop, first joining those that have ended.
  Status start_helper(std::string name, std::function<void()> body);
  void post();
  void thread_main();
  // Waits for the next post or tick; false once the thread is to end.
  bool wait_next(bool& woken);
  void show_curtain();
  void show_laser_dot();
  void lease_watch(std::uint64_t g);
  void sleep(Duration d);
  bool curtain_is_up_unlocked_answer();

  OverlayOptions o_;
  Clock& clock_;
  mutable std::mutex curtain_mu_;
  std::optional<std::string> curtain_text_;
  std::mutex lease_mu_;
  std::optional<Instant> renewed_at_;
  std::atomic<std::uint64_t> lease_generation_{0};
  std::mutex dim_mu_;
  double dim_level_ = 0;
  std::atomic<bool> wanted_{false};
  std::atomic<bool> blink_on_{false};
  std::atomic<bool> blink_lit_{false};
  std::atomic<std::uint64_t> blink_generation_{0};
  std::mutex laser_request_mu_;
  LaserDot last_laser_request_;
  std::mutex laser_mu_;
  LaserDot laser_;
  mutable std::mutex plan_mu_;
  OverlayPlan plan_;
  std::mutex refresh_mu_;
  std::atomic<bool> watch_failed_{false};
  std::atomic<bool> thread_failed_{false};
  std::atomic<bool> exclusion_failed_{false};
  std::atomic<bool> no_exclusion_{false};  // the surface cannot exclude at all
  std::atomic<bool> has_monitors_{true};
  std::atomic<bool> covers_{false};

  // The overlay thread and its wake-up (in place of a thread message).
  std::once_flag thread_once_;
  std::atomic<bool> thread_started_{false};
  std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  std::uint64_t posted_ = 0, applied_ = 0;
  bool quit_ = false;
  std::unique_ptr<MessageLoop> loop_;  // made before the thread, so wake() never races it
  Thread thread_;
  struct Helper {
    Thread thread;
    std::shared_ptr<std::atomic<bool>> ended;  // set as its body returns
  };
  std::vector<Helper> helpers_;  // lease watches and blink loops; under helpers_mu_
  std::mutex helpers_mu_;

  // Overlay-thread state.
  std::unique_ptr<Surface> surface_;
  std::vector<RawRect> monitor_list_;
  std::vector<WindowId> windows_;
  bool on_top_ = false;
  std::optional<WindowId> dot_;
  bool applied_blink_lit_ = false;
  std::optional<CurtainLabel> label_;
};

// Locks this session with the desktop's own lock.
void lock_session();

// The process's overlay; made on first use with the options last set, which the
// platform factory sets to the desktop's own surface.
Overlay& process_overlay();
void set_process_overlay_options(OverlayOptions options);

}  // namespace sk::overlay
