#include "platform/x11/toasts.h"

#include <systemd/sd-bus.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <variant>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/panic.h"
#include "core/base/thread.h"

namespace sk::x11 {

namespace {

constexpr const char* kTarget = "skerrivale_platform::x11";
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kAppName = "Skerrivale";
// A service that hangs holds up only later notifications, and only this long each.
constexpr std::uint64_t kCallTimeoutUs = 5'000'000;

struct Show {
  std::string tag;
  std::string title;
  std::string text;
};
struct Withdraw {
  std::vector<std::string> tags;
};
using Request = std::variant<Show, Withdraw>;

std::string bus_failure(int r, const sd_bus_error& e) {
  if (e.message) return e.message;
  return std::strerror(-r);
}

}  // namespace

struct Toasts::Impl {
  std::mutex mu;  // guards the queue and the flags below it
  std::condition_variable wake;  // a request came, or the thread should stop
  std::condition_variable idle;  // the queue ran dry
  std::deque<Request> queue;
  bool busy = false;
  bool stopping = false;
  bool running = false;

  std::once_flag start_once;
  Thread thread;

  // The thread's own.
  sd_bus* bus = nullptr;
  std::map<std::string, std::uint32_t> ids;  // by tag, as the service numbered them
  bool told_unavailable = false;

  void post(Request r) {
    std::call_once(start_once, [this] { start(); });
    {
      std::lock_guard lock(mu);
      if (!running || stopping) return;
      queue.push_back(std::move(r));
    }
    wake.notify_one();
  }

  void start() {
    auto t = Thread::spawn("skerrivale-toast", [this] { run(); });
    if (!t) {
      log::debug(kTarget, "no notifications: {}", t.error());
      return;
    }
    thread = std::move(*t);
    std::lock_guard lock(mu);
    running = true;
  }

  void run() {
    for (;;) {
      Request r;
      {
        std::unique_lock lock(mu);
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        if (stopping) break;
        r = std::move(queue.front());
        queue.pop_front();
        busy = true;
      }
      // One request gone wrong costs only that request.
      panic::guard([&] { std::visit([&](auto& one) { handle(one); }, r); });
      {
        std::lock_guard lock(mu);
        busy = false;
        if (queue.empty()) idle.notify_all();
      }
    }
    if (bus) bus = sd_bus_flush_close_unref(bus);
  }

  // Said once: a desktop without the service says so on every request otherwise.
  void unavailable(std::string_view why) {
    if (told_unavailable) return;
    told_unavailable = true;
    log::debug(kTarget, "desktop notifications are not available: {}", why);
  }

  bool connect() {
    if (bus && sd_bus_is_open(bus) > 0) return true;
    if (bus) bus = sd_bus_flush_close_unref(bus);
    const int r = sd_bus_open_user(&bus);
    if (r < 0) {
      bus = nullptr;
      unavailable(fmt::format("no session bus: {}", std::strerror(-r)));
      return false;
    }
    sd_bus_set_method_call_timeout(bus, kCallTimeoutUs);
    return true;
  }

  void handle(const Show& s) {
    if (!connect()) return;
    const auto earlier = ids.find(s.tag);
    const std::uint32_t replaces = earlier == ids.end() ? 0 : earlier->second;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, kService, kPath, kService, "Notify", &err, &reply,
                               "susssasa{sv}i", kAppName, replaces, "", s.title.c_str(),
                               s.text.c_str(), 0u, 0u, std::int32_t{-1});
    std::uint32_t id = 0;
    if (r >= 0) r = sd_bus_message_read(reply, "u", &id);
    sd_bus_message_unref(reply);
    if (r < 0) unavailable(fmt::format("Notify: {}", bus_failure(r, err)));
    else ids[s.tag] = id;
    sd_bus_error_free(&err);
  }

  void handle(const Withdraw& w) {
    for (const std::string& tag : w.tags) {
      const auto it = ids.find(tag);
      if (it == ids.end()) continue;
      const std::uint32_t id = it->second;
      ids.erase(it);
      if (!connect()) return;
      sd_bus_error err = SD_BUS_ERROR_NULL;
      const int r = sd_bus_call_method(bus, kService, kPath, kService, "CloseNotification", &err,
                                       nullptr, "u", id);
      if (r < 0) unavailable(fmt::format("CloseNotification: {}", bus_failure(r, err)));
      sd_bus_error_free(&err);
    }
  }
};

Toasts::Toasts() : impl_(std::make_unique<Impl>()) {}

Toasts::~Toasts() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void Toasts::show(std::string_view tag, std::string_view title, std::string_view text) {
  impl_->post(Show{std::string(tag), std::string(title), std::string(text)});
}

void Toasts::withdraw(std::vector<std::string> tags) {
  if (tags.empty()) return;
  impl_->post(Withdraw{std::move(tags)});
}

void Toasts::settle() {
  std::unique_lock lock(impl_->mu);
  impl_->idle.wait(lock, [&] { return impl_->queue.empty() && !impl_->busy; });
}

}  // namespace sk::x11
