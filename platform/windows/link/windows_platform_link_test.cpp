#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/windows/link/pipe_link.h"
#include "platform/windows/testing/fake_service.h"
#include "platform/windows/windows_platform.h"

namespace sk::windows {
namespace {

constexpr const char* kHello = "{\"service\":1,\"app_version\":\"0.1.13\"}\n";

InjectEvent key(Key k, bool down) { return InjectEvent{InjectEvent::Key{k, down, std::nullopt}}; }

// Waits for the link's thread; false when it never got there.
template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 4000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The fake service runs as this account; the real connector would refuse it.
std::shared_ptr<ServiceConnector> connector_to_the_fake() {
  return std::make_shared<NamedPipeServiceConnector>(service_pipe_name(), [](NativeHandle) { return Status{}; });
}

// Before the service's hello everything is this desktop's, the chord included (none
// of it reaches the service); once the service shows the lock screen and admits us,
// keys go to it and the chord becomes one request. Wine shows SendInput to neither
// the hooks nor the key state outside a virtual desktop, so what stays here is seen
// from the service's side only.
TEST(WindowsPlatformLink, InjectionFollowsTheServiceLink) {
  testing::FakeService service;
  ::_putenv_s("SKERRIVALE_SERVICE_PIPE", service.name.c_str());
  // The service counts as running, whatever this program's folder and the service manager say.
  WindowsPlatform platform(WindowsOptions{nullptr, connector_to_the_fake(), [] { return ServiceState::Running; }});
  ::_putenv_s("SKERRIVALE_SERVICE_PIPE", "");
  EXPECT_EQ(platform.service_link_state(), kNothingShowing) << "no client before the hooks start";

  std::promise<void> go, close;
  std::atomic<bool> hello_heard{false};
  std::atomic<int> lines_heard{0};
  std::vector<std::string> heard;  // read once the service has gone
  std::thread server([&] {
    if (!service.accept()) return;
    heard.push_back(service.line());
    hello_heard = true;
    go.get_future().wait();
    if (service.pipe->write_all(kHello).ok() &&
        service.pipe->write_all("{\"desk\":{\"showing\":\"lock_screen\",\"admitted\":true}}\n").ok()) {
      for (int i = 0; i < 4; ++i) {
        std::string line = service.line();
        if (line.empty()) break;  // woken: what was sent is all there is
        heard.push_back(std::move(line));
        ++lines_heard;
      }
    }
    close.get_future().wait();
    service.pipe.reset();
  });
  // The service goes on and is waited for on every way out of the test.
  struct Joined {
    std::promise<void>& go;
    std::promise<void>& close;
    std::thread& server;
    bool gone_on = false, closed = false;
    void go_on() {
      if (!std::exchange(gone_on, true)) go.set_value();
    }
    void join() {
      go_on();
      if (!std::exchange(closed, true)) close.set_value();
      if (server.joinable()) server.join();
    }
    ~Joined() { join(); }
  } joined{go, close, server};

  ASSERT_TRUE(platform.start_input_hooks([](const CapturedInput&) { return InputAnswer::Pass; }).ok());
  // The client said hello and waits for the service's: not connected yet.
  ASSERT_TRUE(eventually([&] { return hello_heard.load(); })) << "the client never said hello";
  EXPECT_EQ(platform.service_link_state(), kNothingShowing);
  const std::pair<Key, bool> chord[] = {{Key::ControlRight, true}, {Key::AltLeft, true},  {Key::Delete, true},
                                        {Key::Delete, false},      {Key::AltLeft, false}, {Key::ControlRight, false}};
  EXPECT_NE(platform.service_status(), ServiceState::Connected);
  for (const auto& [k, down] : chord) platform.inject(key(k, down));

  joined.go_on();
  ASSERT_TRUE(eventually([&] { return platform.service_link_state() == 1; })) << "the desk line never arrived";
  EXPECT_EQ(platform.service_status(), ServiceState::Connected);
  platform.inject(key(Key::KeyQ, true));
  platform.inject(key(Key::ControlRight, true));
  platform.inject(key(Key::AltLeft, true));
  platform.inject(key(Key::Delete, true));
  platform.inject(key(Key::Delete, false));
  // Four lines are due; a service left waiting for more is woken to end its read.
  if (!eventually([&] { return lines_heard.load() == 4; })) service.pipe->wake();
  joined.join();

  ASSERT_EQ(heard.size(), 5u);
  EXPECT_EQ(heard[0], kHello);
  EXPECT_EQ(heard[1], "{\"inject\":{\"Key\":{\"code\":\"KeyQ\",\"down\":true,\"text\":null}}}\n");
  EXPECT_NE(heard[2].find("ControlRight"), std::string::npos) << heard[2];
  EXPECT_NE(heard[3].find("AltLeft"), std::string::npos) << heard[3];
  EXPECT_EQ(heard[4], "\"send_sas\"\n");

  // The service closed its pipe: the desk is unknown again.
  ASSERT_TRUE(eventually([&] { return platform.service_link_state() == kNothingShowing; }));
  EXPECT_NE(platform.service_status(), ServiceState::Connected);
}

// The lock-screen client is made before the callback is stored, so an object that
// another object of the process beat to the capture still has its link.
TEST(WindowsPlatformLink, AnObjectRefusedTheCaptureStillStartsItsLink) {
  const auto pass = [](const CapturedInput&) { return InputAnswer::Pass; };
  const auto running = [] { return ServiceState::Running; };
  auto slots = std::make_shared<platform::CallbackSlots>();
  const std::string nobody = testing::fresh_name();
  ::_putenv_s("SKERRIVALE_SERVICE_PIPE", nobody.c_str());
  WindowsPlatform first(WindowsOptions{slots, connector_to_the_fake(), running});
  testing::FakeService service;
  ::_putenv_s("SKERRIVALE_SERVICE_PIPE", service.name.c_str());
  WindowsPlatform second(WindowsOptions{slots, connector_to_the_fake(), running});
  ::_putenv_s("SKERRIVALE_SERVICE_PIPE", "");
  ASSERT_TRUE(first.start_input_hooks(pass).ok());

  std::atomic<bool> hello_heard{false};
  std::string hello;
  std::thread server([&] {
    if (!service.accept()) return;
    hello = service.line();
    hello_heard = true;
  });
  const auto refused = second.start_input_hooks(pass);
  if (!eventually([&] { return hello_heard.load(); })) service.pipe->wake();
  server.join();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "capture already started");
  EXPECT_EQ(hello, kHello) << "the refused object never reached the service";
}

}  // namespace
}  // namespace sk::windows
