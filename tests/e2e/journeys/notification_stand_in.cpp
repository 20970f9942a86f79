/*
 * Answers desktop notification calls on a private session bus and keeps what each Notify carried,
 * for the journey to read back. start() brings up the bus, exports the two methods and takes the
 * service name, and only then starts the thread that runs serve(). From there sd-bus calls the
 * handlers on that thread, while notices() hands the journey a copy of the list, so mu_ guards the
 * list and the id counter between the two.
 */
#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/notification_stand_in.h"
#include "tests/e2e/journeys/session_bus.h"

#include "platform/x11/testing/notify_call.h"

namespace sk::e2e {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

}  // namespace

int NotificationStandIn::on_notify(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* s = static_cast<NotificationStandIn*>(self);
  testing::NotifyCall call;
  if (const int r = testing::read_notify(m, call); r < 0) return r;
  std::uint32_t id = 0;
  {
    std::lock_guard lock(s->mu_);
    // A replacing notice keeps the id it names; otherwise the counter is raised first, so the
    // first id is 1, not the 0 that means "replaces nothing".
    id = call.replaces != 0 ? call.replaces : ++s->last_id_;
    s->notices_.push_back({call.app, call.summary, call.body, call.replaces, std::chrono::steady_clock::now()});
  }
  return sd_bus_reply_method_return(m, "u", id);
}

int NotificationStandIn::on_close(sd_bus_message* m, void*, sd_bus_error*) {
  std::uint32_t id = 0;
  if (const int r = sd_bus_message_read(m, "u", &id); r < 0) return r;
  return sd_bus_reply_method_return(m, "");
}

NotificationStandIn::~NotificationStandIn() {
  stop_ = true;
  // Joined before the connections close, because serve() uses service_ until it returns.
  if (thread_.joinable()) thread_.join();
  if (service_) sd_bus_flush_close_unref(service_);
  if (client_) sd_bus_flush_close_unref(client_);
}

std::string NotificationStandIn::start(Journey& j) {
  if (auto why = own_session_bus(j, "notifications", address_, client_); !why.empty()) return why;
  static const sd_bus_vtable service[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", NotificationStandIn::on_notify, 0),
      SD_BUS_METHOD("CloseNotification", "u", "", NotificationStandIn::on_close, 0),
      SD_BUS_VTABLE_END,
  };
  service_ = connect_to(address_);
  if (!service_ || sd_bus_add_object_vtable(service_, nullptr, kPath, kName, service, this) < 0 ||
      sd_bus_request_name(service_, kName, 0) < 0)
    return "the notification service could not take its name on the journey's bus";
  thread_ = std::thread([this] { serve(); });
  return {};
}

void NotificationStandIn::serve() {
  while (!stop_) {
    while (sd_bus_process(service_, nullptr) > 0) {
    }
    // Waits at most 50 ms, which bounds how long a set stop_ goes unnoticed.
    sd_bus_wait(service_, 50'000);
  }
}

std::vector<NotificationStandIn::Notice> NotificationStandIn::notices() {
  std::lock_guard lock(mu_);
  return notices_;
}

}  // namespace sk::e2e
