#include "platform/sim/sim_platform.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>

#include "core/base/log.h"
#include "core/input/input_json.h"
#include "platform/api/rules.h"

namespace sk::sim {

namespace {
constexpr const char* kTarget = "skerrivale_platform::sim";

std::optional<std::string> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}
}  // namespace

SimOptions sim_options_from_env() {
  SimOptions o;
  o.input_script = env_path("SKERRIVALE_SIM_INPUT");
  o.injected_log = env_path("SKERRIVALE_SIM_INJECTED");
  return o;
}

SimPlatform::SimPlatform(SimOptions options)
    : platform::PlatformBase(options.slots ? options.slots
                                           : std::make_shared<platform::CallbackSlots>()),
      options_(std::move(options)) {}

SimPlatform::~SimPlatform() {
  {
    std::lock_guard lock(queue_mu_);
    stopping_ = true;
  }
  queue_cv_.notify_all();
  if (hooks_.joinable()) hooks_.join();
}

void SimPlatform::set_monitors(std::vector<SimMonitor> monitors) {
  std::lock_guard lock(mu_);
  monitors_ = std::move(monitors);
}

void SimPlatform::set_cursor(std::optional<CursorPoint> point) {
  std::lock_guard lock(mu_);
  cursor_ = point;
}

void SimPlatform::set_lock_keys(LockState locks) {
  std::lock_guard lock(mu_);
  locks_ = locks;
}

void SimPlatform::set_keyboard_layouts(std::vector<std::string> layouts) {
  std::lock_guard lock(mu_);
  layouts_ = std::move(layouts);
}

Result<void> SimPlatform::start_hooks() {
  {
    std::lock_guard lock(queue_mu_);
    accepting_ = true;
  }
  auto thread = Thread::spawn("skerrivale-hooks", [this] { hooks_loop(); }, 2 << 20);
  if (!thread) {
    std::lock_guard lock(queue_mu_);
    accepting_ = false;
    queue_.clear();
    return std::move(thread).error();
  }
  hooks_ = std::move(*thread);
  return {};
}

void SimPlatform::hooks_loop() {
  hooks_running_ = true;
  if (options_.input_script) run_script(*options_.input_script);
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(queue_mu_);
      queue_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
  hooks_running_ = false;
}

// Feeds the script's lines one by one; a line that does not read is logged and skipped.
void SimPlatform::run_script(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    log::warn(kTarget, "cannot read the scripted input {}", path);
    return;
  }
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    json::Reader r(line);
    CapturedInput input{CapturedInput::Wheel{}};
    if (!read_captured_input(r, input) || !r.finish()) {
      log::warn(kTarget, "scripted input line {} skipped: {}", number, r.error().to_string());
      continue;
    }
    handle(input);
  }
}

bool SimPlatform::post(std::function<void()> task) {
  {
    std::lock_guard lock(queue_mu_);
    if (!accepting_ || stopping_) return false;
    queue_.push_back(std::move(task));
  }
  queue_cv_.notify_one();
  return true;
}

InputAnswer SimPlatform::handle(const CapturedInput& input) {
  const InputAnswer answer = platform::deliver_input(slots(), input);
  const auto* motion = std::get_if<CapturedInput::Motion>(&input.event);
  std::lock_guard lock(mu_);
  if (motion) {
    // The answer to motion is ignored; while away or frozen the system's own
    // pointer moves are dropped, so the cursor stays where it is.
    if (pointer_away_ || frozen_) return answer;
    cursor_ = CursorPoint{motion->x, motion->y};
    delivered_.push_back(input);
    return answer;
  }
  if (answer == InputAnswer::Pass) delivered_.push_back(input);
  return answer;
}

InputAnswer SimPlatform::feed(CapturedInput input) {
  std::promise<InputAnswer> answer;
  auto done = answer.get_future();
  if (!post([&] { answer.set_value(handle(input)); })) return InputAnswer::Pass;
  return done.get();
}

void SimPlatform::raise_system_event(std::uint8_t kind) {
  post([this, kind] { platform::deliver_system_event(slots(), kind); });
}

void SimPlatform::raise_display_change() {
  post([this] { platform::deliver_display_change(slots()); });
}

void SimPlatform::drain() {
  std::promise<void> done;
  auto f = done.get_future();
  if (post([&] { done.set_value(); })) f.get();
}

std::vector<CapturedInput> SimPlatform::delivered() const {
  std::lock_guard lock(mu_);
  return delivered_;
}

std::vector<InjectEvent> SimPlatform::injected() const {
  std::lock_guard lock(mu_);
  return injected_;
}

std::optional<CursorPoint> SimPlatform::last_warp() const {
  std::lock_guard lock(mu_);
  return last_warp_;
}

bool SimPlatform::pointer_away() const {
  std::lock_guard lock(mu_);
  return pointer_away_;
}
bool SimPlatform::keys_away() const {
  std::lock_guard lock(mu_);
  return keys_away_;
}
bool SimPlatform::pointer_frozen() const {
  std::lock_guard lock(mu_);
  return frozen_;
}
bool SimPlatform::hide_cursor() const {
  std::lock_guard lock(mu_);
  return hide_cursor_;
}
bool SimPlatform::cursor_hidden() const {
  std::lock_guard lock(mu_);
  return cursor_hidden_;
}

std::vector<Monitor> SimPlatform::monitors() {
  std::lock_guard lock(mu_);
  std::vector<Monitor> out;
  out.reserve(monitors_.size());
  for (std::size_t i = 0; i < monitors_.size(); ++i) {
    const SimMonitor& s = monitors_[i];
    Monitor m;
    m.name = platform::monitor_name(s.name, i);
    m.primary = s.primary;
    m.rect = s.rect;
    m.size_mm = platform::size_from_raw_dpi(s.rect.w, s.rect.h, s.raw_dpi_x, s.raw_dpi_y);
    out.push_back(std::move(m));
  }
  return out;
}

std::optional<std::int64_t> SimPlatform::effective_dpi_near(const Monitor& monitor) {
  std::lock_guard lock(mu_);
  std::vector<RawRect> rects;
  for (const SimMonitor& s : monitors_) rects.push_back(s.rect);
  const double cx = monitor.rect.x + monitor.rect.w / 2.0;
  const double cy = monitor.rect.y + monitor.rect.h / 2.0;
  const auto i = platform::nearest_monitor(rects, cx, cy);
  if (!i) return std::nullopt;
  return monitors_[*i].effective_dpi;
}

std::optional<CursorPoint> SimPlatform::cursor_position() {
  std::lock_guard lock(mu_);
  return cursor_;
}

void SimPlatform::warp_cursor(double x, double y) {
  const CursorPoint p{static_cast<double>(platform::round_to_i32(x)),
                      static_cast<double>(platform::round_to_i32(y))};
  std::lock_guard lock(mu_);
  cursor_ = p;
  last_warp_ = p;
}

void SimPlatform::update_cursor_hidden() { cursor_hidden_ = pointer_away_ && hide_cursor_; }

void SimPlatform::set_pointer_away(bool on) {
  std::lock_guard lock(mu_);
  pointer_away_ = on;
  update_cursor_hidden();
}

void SimPlatform::set_hide_cursor(bool on) {
  std::lock_guard lock(mu_);
  hide_cursor_ = on;
  update_cursor_hidden();
}

void SimPlatform::set_keys_away(bool on) {
  std::lock_guard lock(mu_);
  keys_away_ = on;
}

void SimPlatform::set_pointer_frozen(bool on) {
  std::lock_guard lock(mu_);
  frozen_ = on;
}

void SimPlatform::inject(InjectEvent event) {
  std::lock_guard lock(mu_);
  // The virtual cursor follows injected motion; points that are not finite are dropped.
  if (const auto* m = std::get_if<InjectEvent::MouseMove>(&event.event)) {
    if (std::isfinite(m->x) && std::isfinite(m->y)) cursor_ = CursorPoint{m->x, m->y};
  } else if (const auto* r = std::get_if<InjectEvent::MouseRelMove>(&event.event)) {
    if (std::isfinite(r->dx) && std::isfinite(r->dy)) {
      const CursorPoint at = cursor_.value_or(CursorPoint{});
      cursor_ = CursorPoint{at.x + r->dx, at.y + r->dy};
    }
  }
  if (options_.injected_log) {
    std::string line;
    write_inject_event(line, event);
    line.push_back('\n');
    std::ofstream out(*options_.injected_log, std::ios::app | std::ios::binary);
    out << line;
  }
  injected_.push_back(std::move(event));
}

std::vector<std::string> SimPlatform::keyboard_layouts() {
  std::lock_guard lock(mu_);
  return layouts_;
}

LockState SimPlatform::lock_key_state() {
  std::lock_guard lock(mu_);
  return locks_;
}

bool SimPlatform::tracks_cursor() { return true; }

std::vector<std::vector<std::string>> SimPlatform::elevated_starts() const {
  std::lock_guard lock(mu_);
  return elevated_starts_;
}

void SimPlatform::answer_elevated(Result<void> answer) {
  std::lock_guard lock(mu_);
  elevated_answer_ = std::move(answer);
}

void SimPlatform::set_can_elevate(bool can) {
  std::lock_guard lock(mu_);
  can_elevate_ = can;
}

bool SimPlatform::can_elevate() {
  std::lock_guard lock(mu_);
  return can_elevate_;
}

void SimPlatform::set_can_install_display_driver(bool can) {
  std::lock_guard lock(mu_);
  can_install_driver_ = can;
}

bool SimPlatform::can_install_display_driver() {
  std::lock_guard lock(mu_);
  return can_install_driver_;
}

Result<void> SimPlatform::run_elevated(std::vector<std::string> args) {
  std::lock_guard lock(mu_);
  elevated_starts_.push_back(std::move(args));
  if (!can_elevate_) return PlatformBase::run_elevated({});
  return elevated_answer_;
}

void SimPlatform::show_notification(std::string_view tag, std::string_view title, std::string_view text,
                                    std::optional<std::vector<std::uint8_t>> icon) {
  std::lock_guard lock(mu_);
  shown_.push_back({std::string(tag), std::string(title), std::string(text), std::move(icon)});
}

void SimPlatform::withdraw_notifications(std::vector<std::string> ids) {
  std::lock_guard lock(mu_);
  withdrawn_.push_back(std::move(ids));
}

std::vector<SimPlatform::ShownNotification> SimPlatform::shown_notifications() const {
  std::lock_guard lock(mu_);
  return shown_;
}

std::vector<std::vector<std::string>> SimPlatform::withdrawn_notifications() const {
  std::lock_guard lock(mu_);
  return withdrawn_;
}

}  // namespace sk::sim
