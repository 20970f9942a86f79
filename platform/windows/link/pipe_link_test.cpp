#include "platform/windows/link/pipe_link.h"

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/windows/link/link_testing.h"
#include "platform/windows/testing/fake_service.h"

namespace sk::windows {
namespace {

using testing::FakeService;
using testing::fresh_name;

constexpr const char* kHello = "{\"service\":1,\"app_version\":\"0.1.13\"}\n";

// The test's service runs as this account, not as the system.
Status anyone(NativeHandle) { return {}; }

TEST(PipeLink, NoPipeIsNoService) {
  NamedPipeServiceConnector c(fresh_name(), anyone);
  auto opened = c.open();
  EXPECT_FALSE(opened.pipe);
  EXPECT_TRUE(opened.not_found);
  EXPECT_TRUE(opened.error.to_string().starts_with("opening the service's pipe: ")) << opened.error.to_string();
  EXPECT_TRUE(opened.error.to_string().ends_with("(os error 2)")) << opened.error.to_string();
}

TEST(PipeLink, TheNameComesFromTheEnvironmentForTests) {
  ::_putenv_s("SKERRIVALE_SERVICE_PIPE", "\\\\.\\pipe\\elsewhere");
  EXPECT_EQ(service_pipe_name(), "\\\\.\\pipe\\elsewhere");
  ::_putenv_s("SKERRIVALE_SERVICE_PIPE", "");
  EXPECT_EQ(service_pipe_name(), kServicePipeName);
}

// Hellos, a "desk" line, then injection and Ctrl+Alt+Del routed through the service.
TEST(PipeLink, TheLinkTalksToAServiceOverThePipe) {
  FakeService service;
  std::vector<std::string> heard;
  // The service closes only once the last key is offered: a link that has seen it close takes
  // nothing more, the Delete release included.
  std::promise<void> last_offered;
  std::thread server([&, offered = last_offered.get_future()] {
    ASSERT_TRUE(service.accept());
    heard.push_back(service.line());
    ASSERT_TRUE(service.pipe->write_all(kHello).ok());
    ASSERT_TRUE(service.pipe->write_all("{\"desk\":{\"showing\":\"lock_screen\",\"admitted\":true}}\n").ok());
    for (int i = 0; i < 4; ++i) heard.push_back(service.line());
    offered.wait_for(std::chrono::seconds(10));
    service.pipe.reset();  // the service closes its pipe
  });
  NamedPipeServiceConnector connector(service.name, anyone);
  testing::OneConnection run(connector);
  LockScreenClient& client = run.client;
  ASSERT_TRUE(testing::offer_until_taken(client, InjectEvent{InjectEvent::ShowApps{}}))
      << "the service's desk line never arrived";
  EXPECT_EQ(client.link->showing(), 1);
  auto key = [](Key k, bool down) { return InjectEvent{InjectEvent::Key{k, down, std::nullopt}}; };
  EXPECT_TRUE(offer_to_service(client, key(Key::ControlRight, true)));
  EXPECT_TRUE(offer_to_service(client, key(Key::AltLeft, true)));
  EXPECT_TRUE(offer_to_service(client, key(Key::Delete, true)));
  EXPECT_TRUE(offer_to_service(client, key(Key::Delete, false)));
  last_offered.set_value();
  server.join();
  run.join();
  ASSERT_EQ(heard.size(), 5u);
  EXPECT_EQ(heard[0], kHello);
  EXPECT_EQ(heard[1], "{\"inject\":\"ShowApps\"}\n");
  EXPECT_NE(heard[2].find("ControlRight"), std::string::npos) << heard[2];
  EXPECT_NE(heard[3].find("AltLeft"), std::string::npos) << heard[3];
  EXPECT_EQ(heard[4], "\"send_sas\"\n") << "neither Delete event goes as a key";
  EXPECT_EQ(run.connections, 1);
  EXPECT_FALSE(client.link->connected);
  EXPECT_EQ(client.link->showing(), kNothingShowing);
}

// A server that is not the system account hears nothing: the check comes first.
TEST(PipeLink, AServerThatIsNotSystemGetsNothing) {
  FakeService service;
  std::string heard = "unset";
  std::thread server([&] {
    ASSERT_TRUE(service.accept());
    heard = service.line();  // until the client hangs up
  });
  NamedPipeServiceConnector connector(service.name);
  auto opened = connector.open();
  server.join();
  EXPECT_FALSE(opened.pipe);
  EXPECT_FALSE(opened.not_found);
  EXPECT_EQ(opened.error.to_string(),
            fmt::format("the service's pipe is served by process {}, which is not SYSTEM; nothing is sent to it",
                        ::GetCurrentProcessId()));
  EXPECT_EQ(heard, "");
}

}  // namespace
}  // namespace sk::windows
