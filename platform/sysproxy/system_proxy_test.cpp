// The system proxy over the in-memory store: pointing, putting back, and what is kept.

#include "platform/sysproxy/system_proxy.h"

#include <gtest/gtest.h>

namespace sk::system_proxy {
namespace {

const ProxyValues kTheirs{true, "proxy.example:3128", "*.corp"};

TEST(SystemProxy, PointingKeepsTheSettingAndPuttingBackRestoresIt) {
  MemoryStore store(kTheirs);
  EXPECT_FALSE(read_proxy_setting(store, 1080));
  ASSERT_TRUE(point_to_local_forward(store, 1080).ok());
  EXPECT_EQ(store.values(), (ProxyValues{true, "http=127.0.0.1:1080;https=127.0.0.1:1080", "<local>"}));
  EXPECT_TRUE(read_proxy_setting(store, 1080));
  EXPECT_FALSE(read_proxy_setting(store, 1081));
  // Put back from another port: nothing happens.
  ASSERT_TRUE(put_back_system_proxy(store, 1081).ok());
  EXPECT_TRUE(read_proxy_setting(store, 1080));
  ASSERT_TRUE(put_back_system_proxy(store, 1080).ok());
  EXPECT_EQ(store.values(), kTheirs);
  EXPECT_FALSE(store.saved());
  EXPECT_EQ(store.announced(), 2);
}

TEST(SystemProxy, NothingKeptSwitchesTheProxyOff) {
  MemoryStore store(ProxyValues{true, local_server_text(8080), "<local>"});
  ASSERT_TRUE(put_back_system_proxy(store, 8080).ok());
  EXPECT_FALSE(store.values().enabled);
  EXPECT_FALSE(store.values().server);
}

TEST(SystemProxy, ALeftOverSettingOfOursDoesNotReplaceTheKeptOne) {
  MemoryStore store(kTheirs);
  ASSERT_TRUE(point_to_local_forward(store, 1080).ok());
  // A run that ended without putting back, then a new one on another port.
  ASSERT_TRUE(point_to_local_forward(store, 2080).ok());
  ASSERT_TRUE(put_back_system_proxy(store, 2080).ok());
  EXPECT_EQ(store.values(), kTheirs);
}

TEST(SystemProxy, AStoreThatFailsReadsAsNotPointingAndReportsErrors) {
  MemoryStore store;
  store.fail_with("access denied");
  EXPECT_FALSE(read_proxy_setting(store, 1080));
  auto r = point_to_local_forward(store, 1080);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "could not read the proxy setting: access denied");
}

}  // namespace
}  // namespace sk::system_proxy
