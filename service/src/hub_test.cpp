#include "service/src/hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "core/base/log.h"
#include "core/kit/task.h"

namespace sk::hub {
namespace {

// No console ever: the supervisor only polls.
struct IdleLauncher : HelperLauncher {
  std::optional<std::uint32_t> console_session() override { return std::nullopt; }
  Result<std::unique_ptr<HelperProcess>> start(std::uint32_t) override { return Error("not here"); }
};

// Accepts nothing until closed.
struct ClosedListener : PipeListener {
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  Result<std::unique_ptr<PipeClient>> accept() override {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return closed; });
    return Error("closed");
  }
  void close() override {
    std::lock_guard lock(mu);
    closed = true;
    cv.notify_all();
  }
};

struct Rig {
  IdleLauncher launcher;
  std::atomic<int> listened{0};
  HubSystem system;
  Rig() {
    system.own_executable = [] { return Result<std::filesystem::path>(std::filesystem::path("/pf/skerrivale-service")); };
    system.under_program_files = [](const std::filesystem::path&) { return true; };
    system.client_file_name = "skerrivale";
    system.listen = [this]() -> Result<std::unique_ptr<PipeListener>> {
      ++listened;
      return std::unique_ptr<PipeListener>(std::make_unique<ClosedListener>());
    };
    system.launcher = &launcher;
    system.pipe.console_session = [] { return std::optional<std::uint32_t>(); };
    system.retry_pause = [](Duration) { return true; };
  }
};

// The hub as the service runs it: on a runtime of its own, the caller blocked.
Status run_hub(kit::Receiver<ControlEvent> events, const HubSystem& system) {
  auto rt = kit::Runtime::start("hub-test", 2);
  if (!rt) return rt.error();
  Status out;
  (*rt)->block_on([](kit::Receiver<ControlEvent> rx, const HubSystem& s, Status& o) -> asio::awaitable<void> {
    o = co_await hub_main(std::move(rx), s);
  }(std::move(events), system, out));
  return out;
}

TEST(Hub, RefusesToWorkFromTheWrongPlace) {
  struct Case {
    const char* what;
    std::function<void(HubSystem&)> set;
    const char* line;
  } cases[] = {
      {"no path", [](HubSystem& s) { s.own_executable = [] { return Result<std::filesystem::path>(Error("gone")); }; },
       "cannot find this program: gone"},
      {"outside", [](HubSystem& s) { s.under_program_files = [](const std::filesystem::path&) { return false; }; },
       "/pf/skerrivale-service is not under Program Files; the service does nothing from there"},
  };
  for (const auto& c : cases) {
    Rig rig;
    c.set(rig.system);
    log::Capture capture("info");
    auto [tx, rx] = kit::Channel<ControlEvent>::unbounded();
    EXPECT_TRUE(run_hub(std::move(rx), rig.system).ok()) << c.what;
    EXPECT_EQ(capture.count(c.line), 1u) << c.what;
    EXPECT_EQ(rig.listened, 0) << c.what;
  }
}

TEST(Hub, StopsOnRequestAndWhenNoSenderIsLeft) {
  for (bool send_stop : {true, false}) {
    Rig rig;
    log::Capture capture("info");
    auto [tx, rx] = kit::Channel<ControlEvent>::unbounded();
    (void)tx.try_send(ControlEvent::ConsoleChanged);
    if (send_stop) {
      (void)tx.try_send(ControlEvent::Stop);
    } else {
      tx = kit::Sender<ControlEvent>();
    }
    EXPECT_TRUE(run_hub(std::move(rx), rig.system).ok());
    EXPECT_TRUE(capture.contains("the console changed hands; the helper follows"));
  }
}

// A task that dies must not look like a requested stop: the service manager's
// restart only follows a failure.
TEST(Hub, ATaskEndedByAnExceptionIsAFailure) {
  Rig rig;
  rig.system.listen = []() -> Result<std::unique_ptr<PipeListener>> { throw std::runtime_error("no memory"); };
  auto [tx, rx] = kit::Channel<ControlEvent>::unbounded();
  Status ended = run_hub(std::move(rx), rig.system);
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().to_string(), "the pipe server ended: no memory");
}

}  // namespace
}  // namespace sk::hub
