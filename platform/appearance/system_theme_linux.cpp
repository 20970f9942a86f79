#include "platform/appearance/system_theme.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "core/base/thread.h"
#include "platform/x11/display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace sk::appearance {

namespace {
constexpr std::string_view kTarget = "skerrivale::ui";
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
// How long the start waits for the portal's first answer.
constexpr std::uint64_t kFirstAnswerUs = 1'000'000;

std::uint64_t now_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::uint64_t(t.tv_sec) * 1'000'000u + std::uint64_t(t.tv_nsec) / 1000u;
}

// -1 nothing tells, 0 dark, 1 light.
int code(std::optional<bool> light) { return light ? int(*light) : -1; }
std::optional<bool> of_code(int c) { return c < 0 ? std::nullopt : std::optional<bool>(c == 1); }

// The value of the setting, however many variants wrap it (Read wraps it twice,
// SettingChanged once); none when it is no unsigned number.
std::optional<std::uint32_t> scheme_of(sd_bus_message* m) {
  int entered = 0;
  std::optional<std::uint32_t> out;
  for (;;) {
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0) break;
    if (type == 'v') {
      if (sd_bus_message_enter_container(m, 'v', contents) <= 0) break;
      ++entered;
      continue;
    }
    std::uint32_t v = 0;
    if (type == 'u' && sd_bus_message_read(m, "u", &v) > 0) out = v;
    break;
  }
  while (entered-- > 0) sd_bus_message_exit_container(m);
  return out;
}

class Follower final : public SystemTheme {
 public:
  explicit Follower(std::function<void()> changed) : changed_(std::move(changed)) {}
  ~Follower() override {
    stop_ = true;
    if (wake_fd_ >= 0) {
      std::uint64_t one = 1;
      (void)!write(wake_fd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    sd_bus_slot_unref(read_slot_);
    sd_bus_slot_unref(match_slot_);
    if (bus_) sd_bus_flush_close_unref(bus_);
    x_.reset();
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  std::optional<bool> light() const override { return system_light(of_code(portal_), of_code(xsettings_)); }

  void start() {
    start_bus();
    start_x();
    if (!bus_ && !x_) return;
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) return;
    thread_ = std::thread([this] {
      set_thread_name("skerrivale-theme");
      set_up_signal_stack();
      run();
    });
  }

 private:
  void set(std::atomic<int>& slot, std::optional<bool> light) {
    const std::optional<bool> was = this->light();
    slot = code(light);
    if (this->light() != was && changed_) changed_();
  }

  // ---- the portal ----

  static int on_read(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* f = static_cast<Follower*>(self);
    f->read_answered_ = true;
    if (sd_bus_message_is_method_error(m, nullptr)) {
      const sd_bus_error* e = sd_bus_message_get_error(m);
      log::debug(kTarget, "the desktop portal gives no appearance: {}", e && e->message ? e->message : "no answer");
      f->set(f->portal_, std::nullopt);
      return 0;
    }
    auto scheme = scheme_of(m);
    f->set(f->portal_, scheme ? scheme_light(*scheme) : std::nullopt);
    return 0;
  }

  static int on_changed(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* f = static_cast<Follower*>(self);
    const char* ns = nullptr;
    const char* key = nullptr;
    if (sd_bus_message_read(m, "ss", &ns, &key) < 0 || !ns || !key) return 0;
    if (std::strcmp(ns, kNamespace) != 0 || std::strcmp(key, kKey) != 0) return 0;
    auto scheme = scheme_of(m);
    f->set(f->portal_, scheme ? scheme_light(*scheme) : std::nullopt);
    return 0;
  }

  void start_bus() {
    if (sd_bus_open_user(&bus_) < 0) {
      bus_ = nullptr;
      return;
    }
    int r = sd_bus_match_signal(bus_, &match_slot_, kPortal, kPortalPath, kSettings, "SettingChanged", on_changed, this);
    if (r >= 0)
      r = sd_bus_call_method_async(bus_, &read_slot_, kPortal, kPortalPath, kSettings, "Read", on_read, this, "ss",
                                   kNamespace, kKey);
    if (r < 0) {
      log::debug(kTarget, "cannot ask the desktop portal for the appearance: {}", std::strerror(-r));
      sd_bus_slot_unref(match_slot_);
      match_slot_ = nullptr;
      sd_bus_flush_close_unref(bus_);
      bus_ = nullptr;
      return;
    }
    // The first frame should already have the desktop's look: wait a moment for it.
    const std::uint64_t until = now_us() + kFirstAnswerUs;
    while (!read_answered_) {
      int p = sd_bus_process(bus_, nullptr);
      if (p < 0) break;
      if (p > 0) continue;
      const std::uint64_t t = now_us();
      if (t >= until) break;
      if (sd_bus_wait(bus_, until - t) < 0) break;
    }
  }

  // ---- XSETTINGS ----

  void start_x() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return;
    auto d = x11::open_display("");
    if (!d) return;
    x_ = std::move(*d);
    Display* x = x_.get();
    const std::string name = "_XSETTINGS_S" + std::to_string(DefaultScreen(x));
    selection_ = XInternAtom(x, name.c_str(), False);
    settings_ = XInternAtom(x, "_XSETTINGS_SETTINGS", False);
    manager_ = XInternAtom(x, "MANAGER", False);
    // A manager that starts later says so to the root window.
    XSelectInput(x, DefaultRootWindow(x), StructureNotifyMask);
    find_owner();
    read_xsettings();
  }

  void find_owner() {
    Display* x = x_.get();
    XGrabServer(x);
    owner_ = XGetSelectionOwner(x, selection_);
    if (owner_ != None) XSelectInput(x, owner_, PropertyChangeMask | StructureNotifyMask);
    XUngrabServer(x);
    XFlush(x);
  }

  void read_xsettings() {
    std::optional<bool> light;
    if (owner_ != None) {
      Display* x = x_.get();
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(x, owner_, settings_, 0, 1 << 20, False, settings_, &type, &format, &count, &after,
                             &data) == Success &&
          data && type == settings_ && format == 8) {
        if (auto name = xsettings_theme_name({data, std::size_t(count)})) light = theme_name_light(*name);
      }
      if (data) XFree(data);
    }
    set(xsettings_, light);
  }

  void x_events() {
    Display* x = x_.get();
    while (XPending(x) > 0) {
      XEvent e;
      XNextEvent(x, &e);
      if (e.type == ClientMessage && e.xclient.message_type == manager_ && Atom(e.xclient.data.l[1]) == selection_) {
        find_owner();
        read_xsettings();
      } else if (e.type == PropertyNotify && e.xproperty.window == owner_ && e.xproperty.atom == settings_) {
        read_xsettings();
      } else if (e.type == DestroyNotify && e.xdestroywindow.window == owner_) {
        find_owner();
        read_xsettings();
      }
    }
  }

  // ---- both, followed ----

  void run() {
    while (!stop_) {
      pollfd p[3] = {{wake_fd_, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
      int wait_ms = 1000;
      if (bus_) {
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        p[1].fd = sd_bus_get_fd(bus_);
        p[1].events = short(sd_bus_get_events(bus_));
        std::uint64_t timeout = 0;
        if (sd_bus_get_timeout(bus_, &timeout) >= 0 && timeout != UINT64_MAX) {
          const std::uint64_t t = now_us();
          wait_ms = timeout <= t ? 0 : int(std::min<std::uint64_t>((timeout - t) / 1000 + 1, 1000));
        }
      }
      if (x_) {
        x_events();
        p[2].fd = ConnectionNumber(x_.get());
        p[2].events = POLLIN;
      }
      poll(p, 3, wait_ms);
      if (p[0].revents & POLLIN) {
        std::uint64_t n;
        (void)!read(wake_fd_, &n, sizeof n);
      }
    }
  }

  std::function<void()> changed_;
  std::atomic<int> portal_{-1}, xsettings_{-1};
  sd_bus* bus_ = nullptr;
  sd_bus_slot* match_slot_ = nullptr;
  sd_bus_slot* read_slot_ = nullptr;
  bool read_answered_ = false;
  x11::DisplayPtr x_;
  Atom selection_ = None, settings_ = None, manager_ = None;
  ::Window owner_ = None;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<SystemTheme> follow_system_theme(std::function<void()> changed) {
  auto f = std::make_unique<Follower>(std::move(changed));
  f->start();
  return f;
}

}  // namespace sk::appearance
