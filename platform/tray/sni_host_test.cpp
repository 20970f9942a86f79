#include "platform/tray/sni_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/tray/host.h"

extern char** environ;

namespace sk::tray {
namespace {

// True once a whole line came through `fd` before the deadline.
bool read_line_within(int fd, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, int(left.count()));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) return false;
    if (n == 1 && c == '\n') return true;
  }
}

// A session bus of the test's own, stopped on every way out.
class PrivateBus {
 public:
  static std::optional<PrivateBus> start() {
    PrivateBus b;
    b.dir_ = std::filesystem::temp_directory_path() / ("sk-bus-" + std::to_string(getpid()));
    std::filesystem::create_directories(b.dir_);
    std::string path = (b.dir_ / "bus").string();
    b.address_ = "unix:path=" + path;
    std::string addr_arg = "--address=" + b.address_;
    // The daemon prints its address once it listens; the socket file appears a moment before that.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return std::nullopt;
    std::string print_arg = "--print-address=3";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, ready[1], 3);
    const char* argv[] = {"dbus-daemon", "--session",        "--nofork", "--nopidfile",
                          addr_arg.c_str(), print_arg.c_str(), nullptr};
    const int spawned = posix_spawnp(&b.pid_, "dbus-daemon", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(ready[1]);
    if (spawned != 0) {
      b.pid_ = -1;
      close(ready[0]);
      return std::nullopt;
    }
    const bool up = read_line_within(ready[0], std::chrono::seconds(20));
    close(ready[0]);
    if (!up) return std::nullopt;
    return b;
  }
  PrivateBus() = default;
  PrivateBus(PrivateBus&& o) noexcept : pid_(std::exchange(o.pid_, -1)), dir_(o.dir_), address_(o.address_) {}
  ~PrivateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::filesystem::path dir_;
  std::string address_;
};

sd_bus* connect(const std::string& address) {
  sd_bus* b = nullptr;
  if (sd_bus_new(&b) < 0) return nullptr;
  sd_bus_set_address(b, address.c_str());
  sd_bus_set_bus_client(b, 1);
  if (sd_bus_start(b) < 0) {
    sd_bus_unref(b);
    return nullptr;
  }
  return b;
}

// The desktop's side: a watcher that takes registrations, served on a thread.
struct StubWatcher {
  sd_bus* bus = nullptr;
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::string registered;
  std::thread thread;
  static int reg(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* w = static_cast<StubWatcher*>(data);
    const char* name = nullptr;
    sd_bus_message_read(m, "s", &name);
    std::lock_guard lock(w->mu);
    w->registered = name ? name : "";
    return sd_bus_reply_method_return(m, "");
  }
  static constexpr sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", StubWatcher::reg, 0),
      SD_BUS_VTABLE_END,
  };
  bool start(const std::string& address) {
    bus = connect(address);
    if (!bus) return false;
    sd_bus_add_object_vtable(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", vtable, this);
    if (sd_bus_request_name(bus, "org.kde.StatusNotifierWatcher", 0) < 0) return false;
    thread = std::thread([this] {
      while (!stop) {
        while (sd_bus_process(bus, nullptr) > 0) {
        }
        sd_bus_wait(bus, 50'000);
      }
    });
    return true;
  }
  ~StubWatcher() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (bus) sd_bus_flush_close_unref(bus);
  }
  std::string name() {
    std::lock_guard lock(mu);
    return registered;
  }
};

// Reads the menu's labels the way a desktop does: GetLayout from the root.
std::vector<std::pair<int, std::string>> labels(sd_bus* b, const std::string& service) {
  std::vector<std::pair<int, std::string>> out;
  sd_bus_message* reply = nullptr;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  if (sd_bus_call_method(b, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout", &err, &reply, "iias", 0,
                         -1, 0) < 0) {
    sd_bus_error_free(&err);
    return out;
  }
  std::uint32_t rev;
  sd_bus_message_read(reply, "u", &rev);
  std::function<void()> walk = [&] {
    std::int32_t id;
    sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
    sd_bus_message_read(reply, "i", &id);
    std::string label;
    sd_bus_message_enter_container(reply, 'a', "{sv}");
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
      const char* key;
      sd_bus_message_read(reply, "s", &key);
      if (std::string_view(key) == "label") {
        const char* v;
        sd_bus_message_read(reply, "v", "s", &v);
        label = v;
      } else if (std::string_view(key) == "type") {
        const char* v;
        sd_bus_message_read(reply, "v", "s", &v);
        label = std::string("--") + v;
      } else {
        sd_bus_message_skip(reply, "v");
      }
      sd_bus_message_exit_container(reply);
    }
    sd_bus_message_exit_container(reply);
    if (id != 0) out.emplace_back(id, label);
    sd_bus_message_enter_container(reply, 'a', "v");
    while (sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)") > 0) {
      walk();
      sd_bus_message_exit_container(reply);
    }
    sd_bus_message_exit_container(reply);
    sd_bus_message_exit_container(reply);
  };
  walk();
  sd_bus_message_unref(reply);
  return out;
}

TEST(SniHost, ServesItsMenuAndReportsPicksAndClicks) {
  auto bus = PrivateBus::start();
  if (!bus) GTEST_SKIP() << "no dbus-daemon here";
  StubWatcher watcher;
  ASSERT_TRUE(watcher.start(bus->address()));

  std::atomic<int> clicks{0};
  std::mutex mu;
  std::vector<std::string> picks;
  auto host = make_sni_host(bus->address());
  TrayHost::Callbacks cb;
  cb.clicked = [&] { ++clicks; };
  cb.picked = [&](const std::string& id) {
    std::lock_guard lock(mu);
    picks.push_back(id);
  };
  ASSERT_TRUE(host->create(std::vector<std::uint8_t>(32 * 32 * 4, 9), 32, "Skerrivale", cb));
  std::string service = watcher.name();
  EXPECT_EQ(service.rfind("org.kde.StatusNotifierItem-", 0), 0u) << service;

  std::vector<MenuEntry> menu = {{MenuEntry::Kind::Item, "Pointer here", false, "", {}},
                                 {MenuEntry::Kind::Separator, "", true, "", {}},
                                 {MenuEntry::Kind::Submenu, "B", true, "", {{MenuEntry::Kind::Item, "Wake", true, "Wake(\"b\")", {}}}},
                                 {MenuEntry::Kind::Item, "Quit_Skerrivale", true, "Quit", {}}};
  ASSERT_TRUE(host->set_menu(menu));
  ASSERT_TRUE(host->update_entry(0, "Pointer on B", false));
  sd_bus* desk = connect(bus->address());
  ASSERT_TRUE(desk);
  auto l = labels(desk, service);
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0].second, "Pointer on B");
  EXPECT_EQ(l[1].second, "--separator");
  EXPECT_EQ(l[3].second, "Wake");
  EXPECT_EQ(l[4].second, "Quit__Skerrivale") << "underscores are not mnemonics";

  sd_bus_error err = SD_BUS_ERROR_NULL;
  EXPECT_GE(sd_bus_call_method(desk, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event", &err, nullptr,
                               "isvu", l[3].first, "clicked", "i", 0, 0u), 0);
  EXPECT_GE(sd_bus_call_method(desk, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event", &err, nullptr,
                               "isvu", l[0].first, "clicked", "i", 0, 0u), 0) << "a disabled entry";
  EXPECT_GE(sd_bus_call_method(desk, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                               "Activate", &err, nullptr, "ii", 0, 0), 0);
  ASSERT_TRUE(host->set_tooltip("Skerrivale \u00B7 Pointer on B"));
  char* tip = nullptr;
  sd_bus_message* reply = nullptr;
  ASSERT_GE(sd_bus_get_property(desk, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip",
                                &err, &reply, "(sa(iiay)ss)"), 0);
  sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss");
  sd_bus_message_skip(reply, "sa(iiay)");
  sd_bus_message_read(reply, "s", &tip);
  EXPECT_STREQ(tip, "Skerrivale \u00B7 Pointer on B");
  sd_bus_message_unref(reply);
  sd_bus_error_free(&err);
  sd_bus_flush_close_unref(desk);
  EXPECT_EQ(clicks.load(), 1);
  std::lock_guard lock(mu);
  EXPECT_EQ(picks, std::vector<std::string>{"Wake(\"b\")"});
}

TEST(SniHost, WithoutAWatcherThereIsNoTray) {
  auto bus = PrivateBus::start();
  if (!bus) GTEST_SKIP() << "no dbus-daemon here";
  auto host = make_sni_host(bus->address());
  auto r = host->create(std::vector<std::uint8_t>(16, 0), 2, "Skerrivale", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no status notifier host on the session bus");
}

}  // namespace
}  // namespace sk::tray
