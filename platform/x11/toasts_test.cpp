// Desktop notifications of the X11 layer against a private bus daemon of the
// test's own and a fake notification service on it.
#include "platform/x11/toasts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "platform/bluez/testing/private_bus.h"
#include "platform/x11/testing/notify_call.h"
#include "platform/x11/testing/xvfb.h"
#include "platform/x11/x11_platform.h"

namespace sk::x11 {
namespace {

using sk::testing::PrivateBus;

// A fake of the desktop's notification service: it numbers notifications
// as a real one does and records every call.
class FakeService {
 public:
  struct Shown {
    std::string app;
    std::uint32_t replaces = 0;
    std::string summary;
    std::string body;
    std::uint32_t id = 0;
  };

  static Result<std::unique_ptr<FakeService>> start(const std::string& address) {
    auto s = std::unique_ptr<FakeService>(new FakeService);
    int r = sd_bus_new(&s->bus_);
    if (r >= 0) r = sd_bus_set_address(s->bus_, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(s->bus_, 1);
    if (r >= 0) r = sd_bus_start(s->bus_);
    if (r >= 0)
      r = sd_bus_add_object_vtable(s->bus_, nullptr, "/org/freedesktop/Notifications",
                                   "org.freedesktop.Notifications", kVtable, s.get());
    if (r >= 0) r = sd_bus_request_name(s->bus_, "org.freedesktop.Notifications", 0);
    if (r < 0) return Error::format("the fake notification service: {}", std::strerror(-r));
    s->thread_ = std::thread([raw = s.get()] { raw->run(); });
    return s;
  }

  ~FakeService() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_) sd_bus_flush_close_unref(bus_);
  }

  std::vector<Shown> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }
  std::vector<std::uint32_t> closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  FakeService() = default;

  void run() {
    while (!stop_) {
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      sd_bus_wait(bus_, 50'000);  // short, so that stopping is seen soon
    }
  }

  static int notify(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeService*>(data);
    sk::testing::NotifyCall call;
    if (const int r = sk::testing::read_notify(m, call); r < 0) return r;
    std::uint32_t id = 0;
    {
      std::lock_guard lock(self->mu_);
      id = call.replaces != 0 ? call.replaces : ++self->last_id_;
      self->shown_.push_back({call.app, call.replaces, call.summary, call.body, id});
    }
    return sd_bus_reply_method_return(m, "u", id);
  }

  static int close_notification(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeService*>(data);
    std::uint32_t id = 0;
    const int r = sd_bus_message_read(m, "u", &id);
    if (r < 0) return r;
    {
      std::lock_guard lock(self->mu_);
      self->closed_.push_back(id);
    }
    return sd_bus_reply_method_return(m, "");
  }

  static const sd_bus_vtable kVtable[];

  sd_bus* bus_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::uint32_t last_id_ = 0;
  std::vector<Shown> shown_;
  std::vector<std::uint32_t> closed_;
};

const sd_bus_vtable FakeService::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", FakeService::notify, 0),
    SD_BUS_METHOD("CloseNotification", "u", "", FakeService::close_notification, 0),
    SD_BUS_VTABLE_END,
};

// Sets an environment variable while it lives, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class ToastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto x = testing::Xvfb::start();
    if (!x) GTEST_SKIP() << "no Xvfb: " << x.error().to_string();
    xvfb_.emplace(std::move(*x));
  }
  void TearDown() override {
    platform_.reset();  // its toast thread and bus connection go first
    service_.reset();
    env_.reset();
    bus_.reset();
    xvfb_.reset();
    if (!empty_dir_.empty()) rmdir(empty_dir_.c_str());
  }
  // Opens the platform with its session bus at this address.
  void open_platform(const std::string& address) {
    env_.emplace("DBUS_SESSION_BUS_ADDRESS", address);
    auto p = X11Platform::open({xvfb_->display(), slots_});
    ASSERT_TRUE(p.ok()) << p.error().to_string();
    platform_ = *p;
  }
  void start_service() {
    auto s = FakeService::start(bus_->address());
    ASSERT_TRUE(s.ok()) << s.error().to_string();
    service_ = std::move(*s);
  }

  std::shared_ptr<platform::CallbackSlots> slots_ = std::make_shared<platform::CallbackSlots>();
  std::optional<testing::Xvfb> xvfb_;
  std::unique_ptr<PrivateBus> bus_;
  std::optional<ScopedEnv> env_;
  std::unique_ptr<FakeService> service_;
  std::shared_ptr<X11Platform> platform_;
  std::string empty_dir_;
};

class ToastBusTest : public ToastTest {
 protected:
  void SetUp() override {
    ToastTest::SetUp();
    if (IsSkipped()) return;
    auto b = PrivateBus::start();
    if (!b) GTEST_SKIP() << "dbus-daemon cannot run here: " << b.error().to_string();
    bus_ = std::move(*b);
    open_platform(bus_->address());
  }
};

TEST_F(ToastBusTest, ShownReplacedByTagAndWithdrawn) {
  ASSERT_NO_FATAL_FAILURE(start_service());
  // Texts go as given, however long and whatever their script.
  const std::string long_text = "Ünïcødé – 電腦 😀 " + std::string(3000, 'x');
  platform_->show_notification("skerrivale-came-a", "Skerrivale", long_text, std::nullopt);
  platform_->show_notification("skerrivale-files", "Files", "2 files arrived",
                               std::vector<std::uint8_t>{1, 2, 3});
  platform_->show_notification("skerrivale-came-a", "Skerrivale", "Laptop is back", std::nullopt);
  platform_->settle();

  const auto shown = service_->shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].app, "Skerrivale");
  EXPECT_EQ(shown[0].summary, "Skerrivale");
  EXPECT_EQ(shown[0].body, long_text);
  EXPECT_EQ(shown[0].replaces, 0u);
  EXPECT_EQ(shown[1].summary, "Files");
  EXPECT_EQ(shown[1].body, "2 files arrived");
  EXPECT_EQ(shown[1].replaces, 0u);
  EXPECT_EQ(shown[2].body, "Laptop is back");
  EXPECT_EQ(shown[2].replaces, shown[0].id);

  platform_->withdraw_notifications({"skerrivale-came-a", "never-shown"});
  platform_->settle();
  EXPECT_EQ(service_->closed(), std::vector<std::uint32_t>{shown[0].id});

  // Withdrawn means forgotten: the tag starts afresh, and is not closed twice.
  platform_->withdraw_notifications({"skerrivale-came-a"});
  platform_->show_notification("skerrivale-came-a", "Skerrivale", "Laptop is online", std::nullopt);
  platform_->settle();
  EXPECT_EQ(service_->closed().size(), 1u);
  ASSERT_EQ(service_->shown().size(), 4u);
  EXPECT_EQ(service_->shown()[3].replaces, 0u);
}

TEST_F(ToastBusTest, WithoutAServiceRequestsAreDroppedAndLaterOnesStillGo) {
  log::Capture logs("skerrivale_platform::x11=debug");
  platform_->show_notification("skerrivale-went", "Skerrivale", "Desk is offline", std::nullopt);
  platform_->show_notification("skerrivale-went", "Skerrivale", "Desk is offline", std::nullopt);
  platform_->withdraw_notifications({"skerrivale-went"});
  platform_->settle();
  const std::string said = logs.text();
  const std::string_view line = "desktop notifications are not available";
  const auto first = said.find(line);
  ASSERT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find(line, first + 1), std::string::npos) << "said more than once: " << said;

  // A service that comes later gets what is shown from then on, as new.
  ASSERT_NO_FATAL_FAILURE(start_service());
  platform_->show_notification("skerrivale-went", "Skerrivale", "Desk is offline", std::nullopt);
  platform_->settle();
  const auto shown = service_->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].replaces, 0u);
  EXPECT_TRUE(service_->closed().empty());
}

TEST_F(ToastTest, WithoutASessionBusNothingBreaks) {
  char dir[] = "/tmp/sk-nobus-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  empty_dir_ = dir;
  // A socket path nobody listens on.
  open_platform(fmt::format("unix:path={}/none", empty_dir_));
  platform_->show_notification("skerrivale-lock-screen", "Skerrivale", "Locked", std::nullopt);
  platform_->withdraw_notifications({"skerrivale-lock-screen"});
  platform_->settle();
}

}  // namespace
}  // namespace sk::x11
