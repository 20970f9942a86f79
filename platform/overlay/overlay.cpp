#include "platform/overlay/overlay.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <thread>

#include "core/base/kept.h"
#include "core/base/log.h"
#include "core/base/panic.h"

namespace sk::overlay {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kImpTarget = "skerrivale_platform::overlay::imp";
constexpr auto kLease = 10s;
#ifdef _WIN32
constexpr std::string_view kCannotExclude =
    "this version of Windows cannot keep a window out of a screen capture, so the screens will not be "
    "dimmed: a computer watching this one would see the dimming";
#else
constexpr std::string_view kCannotExclude =
    "this system cannot keep a window out of a screen capture, so the screens will not be dimmed: a "
    "computer watching this one would see the dimming";
#endif

// The overlay whose curtain the panic hook guards.
std::atomic<Overlay*> g_guarded{nullptr};
std::once_flag g_hook_once;

// In the panic chain, so it runs for a panic a guard catches on any thread as
// well as for one that reaches std::terminate; the hooks before it run after.
void install_curtain_panic_hook() {
  panic::install_hook([](std::string_view description, const auto& next) {
    try {
      if (Overlay* o = g_guarded.load()) o->on_panic();
    } catch (...) {
      // The rest of the chain runs whatever the lock did.
    }
    next(description);
  });
}

std::int32_t saturate_round(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (r >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return std::int32_t(r);
}

}  // namespace

Overlay::Overlay(OverlayOptions options) : o_(std::move(options)), clock_(*o_.clock) {
  if (!o_.lock_computer) o_.lock_computer = lock_session;
  no_exclusion_ = !o_.surface_excludes;
  if (o_.make_loop) loop_ = o_.make_loop();
}

Overlay::~Overlay() {
  {
    std::lock_guard lock(wake_mu_);
    quit_ = true;
  }
  wake_cv_.notify_all();
  if (loop_) loop_->wake();
  blink_on_ = false;
  ++lease_generation_;
  std::vector<Helper> helpers;
  {
    std::lock_guard lock(helpers_mu_);
    helpers.swap(helpers_);
  }
  for (Helper& h : helpers) h.thread.join();
  if (thread_.joinable()) thread_.join();
  Overlay* self = this;
  g_guarded.compare_exchange_strong(self, nullptr);
}

void Overlay::sleep(Duration d) {
  if (o_.sleep)
    o_.sleep(d);
  else
    std::this_thread::sleep_for(d);
}

bool Overlay::hides_from_capture() const {
  return !no_exclusion_.load() && !exclusion_failed_.load();
}

bool Overlay::curtain_is_up() {
  bool up = false;
  {
    std::lock_guard lock(curtain_mu_);
    up = curtain_text_.has_value();
  }
  return up && hides_from_capture() && has_monitors_.load() && !watch_failed_.load() &&
         !thread_failed_.load();
}

bool Overlay::curtain_lease(std::optional<std::string> text) {
  bool went_up = false;
  {
    std::lock_guard lock(curtain_mu_);
    if ((!curtain_text_ && !text) || (curtain_text_ && text && *curtain_text_ == *text))
      return curtain_is_up_unlocked_answer();
    went_up = !curtain_text_ && text;
    curtain_text_ = std::move(text);
  }
  if (went_up) {
    watch_failed_ = false;
    {
      std::lock_guard lock(lease_mu_);
      renewed_at_ = clock_.now();
    }
    if (o_.install_panic_hook) {
      std::call_once(g_hook_once, install_curtain_panic_hook);
      Overlay* none = nullptr;
      g_guarded.compare_exchange_strong(none, this);
    }
    const std::uint64_t g = ++lease_generation_;
    if (Status started = start_helper("skerrivale-curtain-lease", [this, g] { lease_watch(g); }); !started) {
      log::error(kOverlayTarget, "the curtain could not start its watch, so it stays down: {}", started.error());
      watch_failed_ = true;
      std::lock_guard lock(curtain_mu_);
      curtain_text_.reset();
    }
  }
  refresh();
  return curtain_is_up();
}

bool Overlay::curtain_is_up_unlocked_answer() {
  // Called with the curtain lock held: the text is read directly.
  return curtain_text_.has_value() && hides_from_capture() && has_monitors_.load() &&
         !watch_failed_.load() && !thread_failed_.load();
}

void Overlay::lease_watch(std::uint64_t g) {
  for (;;) {
    sleep(1s);
    if (lease_generation_.load() != g) return;
    {
      std::lock_guard lock(curtain_mu_);
      if (!curtain_text_) return;
    }
    std::optional<Instant> renewed;
    {
      std::lock_guard lock(lease_mu_);
      renewed = renewed_at_;
    }
    const Instant now = clock_.now();
    if (!renewed || (now >= *renewed && now - *renewed >= kLease)) {
      log::error(kOverlayTarget, "nothing has renewed the curtain for {} seconds: taking it down", 10);
      curtain_lease(std::nullopt);
      return;
    }
  }
}

void Overlay::renew_curtain_lease() {
  std::lock_guard lock(lease_mu_);
  if (renewed_at_) renewed_at_ = clock_.now();
}

void Overlay::set_dim_level(double level) {
  const double v = std::min(1.0, std::max(0.0, std::isnan(level) ? 0.0 : level));
  if (v > 0) wanted_ = true;
  bool changed = false;
  {
    std::lock_guard lock(dim_mu_);
    changed = dim_level_ != v;
    dim_level_ = v;
  }
  if (changed) refresh();
}

void Overlay::start_blink(bool on) {
  if (blink_on_.exchange(on) == on) return;
  if (!on) {
    blink_lit_ = false;
    refresh();
    return;
  }
  const std::uint64_t g = ++blink_generation_;
  // Not started: nothing is said, and the blink stays on without lighting.
  (void)start_helper("skerrivale-overlay-blink", [this, g] {
    while (blink_on_.load() && blink_generation_.load() == g) {
      blink_lit_ = !blink_lit_.load();
      refresh();
      sleep(350ms);
    }
  });
}

Status Overlay::start_helper(std::string name, std::function<void()> body) {
  // Ended ones are joined here, not where a watch or a blink is stopped: that may
  // be on the input hook's thread, which must not wait, or on the watch itself.
  // A thread marked ended has only its own exit left, so this join is short, and
  // a helper that starts another is never among them.
  std::vector<Helper> ended;
  {
    std::lock_guard lock(helpers_mu_);
    auto still = std::partition(helpers_.begin(), helpers_.end(), [](const Helper& h) { return !h.ended->load(); });
    std::move(still, helpers_.end(), std::back_inserter(ended));
    helpers_.erase(still, helpers_.end());
  }
  for (Helper& h : ended) h.thread.join();
  auto ended_flag = std::make_shared<std::atomic<bool>>(false);
  auto t = Thread::spawn(std::move(name), [body = std::move(body), ended_flag] {
    // Also when the body panics.
    struct Mark {
      std::atomic<bool>& ended;
      ~Mark() { ended = true; }
    } mark{*ended_flag};
    body();
  });
  if (!t) return t.error();
  std::lock_guard lock(helpers_mu_);
  helpers_.push_back(Helper{std::move(*t), std::move(ended_flag)});
  return {};
}

Overlay::HelperThreads Overlay::helper_threads() {
  std::lock_guard lock(helpers_mu_);
  HelperThreads n;
  n.unjoined = helpers_.size();
  for (const Helper& h : helpers_)
    if (!h.ended->load()) ++n.running;
  return n;
}

void Overlay::set_laser(LaserDot dot) {
  {
    std::lock_guard lock(laser_request_mu_);
    const LaserDot& last = last_laser_request_;
    if ((!last.shown && !dot.shown) || (last.shown && dot.shown && last.x == dot.x && last.y == dot.y))
      return;
    last_laser_request_ = dot;
  }
  {
    std::lock_guard lock(laser_mu_);
    laser_ = dot;
  }
  if (dot.shown) start_thread();
  post();
}

void Overlay::set_overlay_wanted(bool wanted) {
  if (wanted_.exchange(wanted) != wanted) refresh();
}

void Overlay::refresh() {
  std::lock_guard refresh_lock(refresh_mu_);
  const bool wanted = wanted_.load();
  double dim = 0;
  bool blink_on = false, blink_lit = false, up = false;
  {
    std::lock_guard dim_lock(dim_mu_);
    dim = dim_level_;
    blink_on = blink_on_.load();
    blink_lit = blink_lit_.load();
    std::lock_guard curtain_lock(curtain_mu_);
    up = curtain_text_.has_value();
  }
  OverlayPlan p;
  if (blink_on && blink_lit) {
    p.level = up ? kCurtainLevel : kBlinkLevel;
    p.visible = true;
    p.blink_lit = true;
  } else {
    p.visible = blink_on || up || wanted;
    p.level = up ? std::max(dim, kCurtainLevel) : dim;
  }
  p.curtain_up = up;
  {
    std::lock_guard lock(plan_mu_);
    plan_ = p;
  }
  if (p.visible) start_thread();
  post();
}

void Overlay::monitors_changed() { post(); }

OverlayPlan Overlay::plan() const {
  std::lock_guard lock(plan_mu_);
  return plan_;
}

std::optional<std::string> Overlay::curtain_text() const {
  std::lock_guard lock(curtain_mu_);
  return curtain_text_;
}

void Overlay::on_panic() {
  if (!curtain_mu_.try_lock()) {
    o_.lock_computer();
    return;
  }
  const bool up = curtain_text_.has_value();
  curtain_mu_.unlock();
  if (up) o_.lock_computer();
}

void Overlay::start_thread() {
  std::call_once(thread_once_, [this] {
    auto t = Thread::spawn("skerrivale-overlay", [this] { thread_main(); });
    if (!t) {
      log::error(kImpTarget, "the overlay could not start a thread of its own: {}", t.error());
      thread_failed_ = true;
      return;
    }
    thread_ = std::move(*t);
  });
}

void Overlay::post() {
  if (!thread_started_.load()) return;
  {
    std::lock_guard lock(wake_mu_);
    ++posted_;
  }
  wake_cv_.notify_all();
  if (loop_) loop_->wake();
}

void Overlay::settle() {
  std::unique_lock lock(wake_mu_);
  if (!thread_started_.load()) return;
  const std::uint64_t want = posted_;
  wake_cv_.wait(lock, [&] { return applied_ >= want || quit_; });
}

bool Overlay::wait_next(bool& woken) {
  if (!loop_) {
    std::unique_lock lock(wake_mu_);
    woken = wake_cv_.wait_for(lock, on_top_ ? Duration(250ms) : Duration(1h),
                              [&] { return quit_ || posted_ != applied_; });
    return !quit_;
  }
  {
    // A quit that came before the loop began sent its wake to nobody.
    std::lock_guard lock(wake_mu_);
    if (quit_) return false;
  }
  const MessageLoop::Event e = loop_->wait(on_top_);
  std::lock_guard lock(wake_mu_);
  if (e == MessageLoop::Event::Ended) {
    // Nothing applies from now on: nobody may wait for it, nor count on a curtain.
    thread_failed_ = true;
    quit_ = true;
    wake_cv_.notify_all();
  }
  woken = e == MessageLoop::Event::Wake;
  return !quit_;
}

void Overlay::thread_main() {
  if (loop_) loop_->begin();
  surface_ = o_.make_surface ? o_.make_surface() : nullptr;
  if (!surface_) {
    log::error(kImpTarget, "the overlay has no screens to draw on");
    thread_failed_ = true;
    if (loop_) loop_->end();
    return;
  }
  if (!surface_->can_exclude_from_capture()) no_exclusion_ = true;
  std::uint64_t target = 0;
  {
    std::lock_guard lock(wake_mu_);
    thread_started_ = true;
    target = ++posted_;  // the first apply counts as posted, so that settle waits for it
  }
  show_curtain();
  for (;;) {
    {
      std::lock_guard lock(wake_mu_);
      applied_ = target;
    }
    wake_cv_.notify_all();
    bool woken = false;
    if (!wait_next(woken)) break;
    if (!woken) {
      if (on_top_) {
        for (WindowId w : windows_) surface_->raise(w);
        show_laser_dot();
      }
      continue;
    }
    {
      std::lock_guard lock(wake_mu_);
      target = posted_;
    }
    show_curtain();
  }
  for (WindowId w : windows_) surface_->destroy_window(w);
  windows_.clear();
  surface_.reset();
  if (loop_) loop_->end();
}

void Overlay::show_curtain() {
  const OverlayPlan p = plan();
  std::vector<RawRect> list;
  if (p.visible && !exclusion_failed_.load() && !no_exclusion_.load()) list = surface_->monitors();
  if (p.visible && hides_from_capture()) has_monitors_ = !list.empty();
  bool remade = false;
  if (list != monitor_list_) {
    for (WindowId w : windows_) surface_->destroy_window(w);
    windows_.clear();
    for (const RawRect& r : list) {
      const std::optional<WindowId> w = surface_->make_window(r);
      if (!w) {
        log::error(kImpTarget, "the overlay could not make a window");
        continue;
      }
      if (!surface_->exclude_from_capture(*w)) {
        log::warn(kImpTarget, "{}", kCannotExclude);
        exclusion_failed_ = true;
        surface_->destroy_window(*w);
        // Nothing is drawn from now on, so the screens covered before this one are uncovered too.
        for (WindowId made : windows_) surface_->destroy_window(made);
        windows_.clear();
        break;
      }
      surface_->set_alpha(*w, 0);
      windows_.push_back(*w);
    }
    monitor_list_ = exclusion_failed_.load() ? std::vector<RawRect>{} : list;
    remade = true;
  }
  if (p.visible && no_exclusion_.load() && !exclusion_failed_.exchange(true))
    log::warn(kImpTarget, "{}", kCannotExclude);
  const double scaled = std::round(p.level * 255);
  const std::uint8_t alpha = std::isnan(scaled) ? 0 : std::uint8_t(std::clamp(scaled, 0.0, 255.0));
  const bool lit_changed = applied_blink_lit_ != p.blink_lit;
  applied_blink_lit_ = p.blink_lit;
  std::optional<CurtainLabel> label;
  if (p.curtain_up && !p.blink_lit)
    if (auto text = curtain_text())
      label = CurtainLabel{"In use from " + *text, "Ctrl+Alt+Esc shows the screen here"};
  const bool label_changed = label != label_;
  label_ = label;
  const bool repaint = lit_changed || label_changed || remade;
  for (WindowId w : windows_) {
    if (repaint) surface_->repaint(w, p.blink_lit, label_);
    surface_->set_alpha(w, alpha);
  }
  const bool keep_on_top = p.curtain_up && !windows_.empty();
  if (keep_on_top && !on_top_)
    for (WindowId w : windows_) surface_->raise(w);
  on_top_ = keep_on_top;
  covers_ = p.curtain_up && !windows_.empty() && windows_.size() == monitor_list_.size();
  show_laser_dot();
}

void Overlay::show_laser_dot() {
  LaserDot dot;
  {
    std::lock_guard lock(laser_mu_);
    dot = laser_;
  }
  if (!dot.shown) {
    if (dot_) surface_->hide_dot(*dot_);
    return;
  }
  if (!dot_) {
    dot_ = surface_->make_dot();
    if (!dot_) {
      log::error(kImpTarget, "the overlay could not make a window for the presenter's dot");
      return;
    }
    if (!surface_->exclude_dot(*dot_))
      log::debug(kImpTarget, "the presenter's dot will appear in a capture of this screen");
  }
  surface_->place_dot(*dot_, saturate_round(dot.x - 13), saturate_round(dot.y - 13));
}

namespace {
std::mutex g_process_mu;
Kept<OverlayOptions> g_process_options;
}  // namespace

void set_process_overlay_options(OverlayOptions options) {
  std::lock_guard lock(g_process_mu);
  *g_process_options = std::move(options);
}

Overlay& process_overlay() {
  static Overlay* o = [] {
    std::lock_guard lock(g_process_mu);
    return new Overlay(*g_process_options);  // lives as long as the process
  }();
  return *o;
}

}  // namespace sk::overlay
