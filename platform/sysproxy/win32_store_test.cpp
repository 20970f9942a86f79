// The current user's real registry and WinINet under the same steps: each value
// operation's answers, then pointing the setting and putting it back.

#include "platform/sysproxy/win32_store.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace sk::system_proxy {

// In the type's own namespace, where googletest looks for it: an unnamed namespace hides it.
void PrintTo(const ProxyValues& v, std::ostream* os) {
  *os << "{enable " << (v.enable ? std::to_string(*v.enable) : "absent") << ", server " << v.server.value_or("absent")
      << ", bypass " << v.bypass.value_or("absent") << "}";
}

namespace {

constexpr std::string_view kScratch = "Software\\Skerrivale\\Tests\\SystemProxy";

// The test's own key goes on every way out.
struct RealRegistry : ::testing::Test {
  CurrentUserRegistry reg;
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Skerrivale\\Tests"); }
};

// Internet Settings and the saved copy, put back as found on every way out. Only
// this test touches them: ctest runs the others beside it in the same prefix.
struct RealSystemProxy : ::testing::Test {
  CurrentUserRegistry reg;
  std::optional<ProxyValues> before;
  void SetUp() override {
    auto v = read_proxy_values(reg, kInternetSettings);
    ASSERT_TRUE(v) << v.error().to_string();
    before = *v;
  }
  void TearDown() override {
    for (std::string_view n : {"Saved", "ProxyServer", "ProxyOverride", "ProxyEnable"}) (void)delete_value(reg, kSavedKey, n);
    if (before) (void)write_proxy_values(reg, kInternetSettings, *before);
    (void)delete_value(reg, kInternetSettings, "AutoConfigURL");
  }
};

TEST_F(RealRegistry, ValuesReadWriteAndDeleteWithTheSystemsCodes) {
  EXPECT_EQ(read_string_value(reg, kScratch, "Missing").value(), std::nullopt) << "no key: absent";
  ASSERT_TRUE(write_string_value(reg, kScratch, "Text", "caf\xc3\xa9 \xf0\x9f\x99\x82"));
  EXPECT_EQ(read_string_value(reg, kScratch, "Text").value(), "caf\xc3\xa9 \xf0\x9f\x99\x82");
  ASSERT_TRUE(write_string_value(reg, kScratch, "Empty", ""));
  EXPECT_EQ(read_string_value(reg, kScratch, "Empty").value(), "");
  // Past the first buffer of 2048 units: read again at the size the registry names.
  const std::string longer(5000, 'p');
  ASSERT_TRUE(write_string_value(reg, kScratch, "Long", longer));
  EXPECT_EQ(read_string_value(reg, kScratch, "Long").value(), longer);
  ASSERT_TRUE(write_dword_value(reg, kScratch, "Number", 7));
  EXPECT_EQ(read_dword_value(reg, kScratch, "Number").value(), 7u);
  // A value of the other type is the registry's refusal, not a value.
  auto wrong = read_dword_value(reg, kScratch, "Text");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "reading HKCU\\Software\\Skerrivale\\Tests\\SystemProxy\\Text failed (error 1630)");
  EXPECT_FALSE(read_string_value(reg, kScratch, "Number"));
  const std::uint8_t mark[] = {3, 0, 0, 0};
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Skerrivale\\Tests\\SystemProxy", L"Mark", REG_BINARY,
                              mark, sizeof mark),
            ERROR_SUCCESS);
  std::uint8_t buf[8]{};
  const Registry::Read got = reg.read_binary(kScratch, "Mark", buf);
  EXPECT_EQ(got.code, kErrorSuccess);
  EXPECT_EQ(got.bytes, 4u);
  EXPECT_EQ(buf[0], 3);
  std::uint8_t small[2]{};
  EXPECT_EQ(reg.read_binary(kScratch, "Mark", small).code, kErrorMoreData);
  ASSERT_TRUE(delete_value(reg, kScratch, "Number"));
  EXPECT_EQ(read_dword_value(reg, kScratch, "Number").value(), std::nullopt);
  EXPECT_TRUE(delete_value(reg, kScratch, "Number")) << "gone already";
  EXPECT_TRUE(delete_value(reg, "Software\\Skerrivale\\Tests\\NoSuchKey", "Number")) << "no key";
}

TEST_F(RealSystemProxy, PointingReachesRegistryAndWinInetAndRestoringPutsBothBack) {
  const auto store = system_store();
  ASSERT_TRUE(store->available());
  const ProxyValues theirs{1u, "proxy.example:3128", "*.corp"};
  ASSERT_TRUE(write_proxy_values(reg, kInternetSettings, theirs));
  ASSERT_TRUE(point_to_local_forward(*store, 1080));
  const std::string ours = "http=127.0.0.1:1080;https=127.0.0.1:1080;socks=127.0.0.1:1080";
  EXPECT_EQ(read_proxy_values(reg, kInternetSettings).value(), (ProxyValues{1u, ours, "*.corp"}));
  EXPECT_EQ(read_proxy_values(reg, kSavedKey).value(), theirs);
  EXPECT_TRUE(read_proxy_setting(*store, 1080));
  const auto flags = store->wininet().query_flags(false);
  ASSERT_TRUE(flags) << "WinINet answers for the default connection";
  EXPECT_NE(*flags & 2u, 0u) << "the proxy bit is on";

  ASSERT_TRUE(restore_system_proxy(*store, 1080));
  EXPECT_EQ(read_proxy_values(reg, kInternetSettings).value(), theirs);
  EXPECT_EQ(read_dword_value(reg, kSavedKey, "Saved").value(), std::nullopt);
  EXPECT_FALSE(read_proxy_setting(*store, 1080));

  ASSERT_TRUE(write_string_value(reg, kInternetSettings, "AutoConfigURL", "http://wpad.example/proxy.pac"));
  auto refused = point_to_local_forward(*store, 1080);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("(http://wpad.example/proxy.pac)"), std::string::npos);
  EXPECT_EQ(read_proxy_values(reg, kInternetSettings).value(), theirs);
}

}  // namespace
}  // namespace sk::system_proxy
