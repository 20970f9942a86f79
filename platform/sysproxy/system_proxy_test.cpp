// The system proxy over the in-memory registry and WinINet: pointing, restoring,
// the saved copy, and registries that answer badly.

#include "platform/sysproxy/system_proxy.h"

#include <gtest/gtest.h>

#include "core/base/log.h"

namespace sk::system_proxy {
namespace {

using Op = MemoryRegistry::Op;
constexpr std::string_view kIS = kInternetSettings;
const std::string k1080 = "http=127.0.0.1:1080;https=127.0.0.1:1080;socks=127.0.0.1:1080";
const ProxyValues kTheirs{1u, "proxy.example:3128", "*.corp"};

ProxyValues saved_copy(MemoryStore& s) {
  auto v = read_proxy_values(s.reg, kSavedKey);
  return v ? *v : ProxyValues{};
}

TEST(SystemProxy, PointingSavesKeepsTheBypassAndRestoringBringsTheSettingBack) {
  MemoryStore s(kTheirs);
  EXPECT_FALSE(read_proxy_setting(s, 1080));
  ASSERT_TRUE(point_to_local_forward(s, 1080));
  EXPECT_EQ(s.values(), (ProxyValues{1u, k1080, "*.corp"}));
  EXPECT_EQ(s.inet.options(), (MemoryWinInet::Options{1 | 2, k1080, "*.corp"}));
  EXPECT_EQ(saved_copy(s), kTheirs);
  EXPECT_EQ(s.reg.get(kSavedKey, "Saved"), MemoryRegistry::Value(std::uint32_t{1}));
  EXPECT_TRUE(read_proxy_setting(s, 1080));
  EXPECT_FALSE(read_proxy_setting(s, 1081));
  ASSERT_TRUE(restore_system_proxy(s, 1081)) << "another port: nothing to do";
  EXPECT_TRUE(read_proxy_setting(s, 1080));
  ASSERT_TRUE(restore_system_proxy(s, 1080));
  EXPECT_EQ(s.values(), kTheirs);
  EXPECT_EQ(s.inet.options(), (MemoryWinInet::Options{1 | 2, "proxy.example:3128", "*.corp"}));
  EXPECT_FALSE(s.reg.get(kSavedKey, "Saved"));
  EXPECT_FALSE(s.reg.get(kSavedKey, "ProxyServer"));
  EXPECT_EQ(s.inet.notified(), 2);
}

TEST(SystemProxy, NoBypassBeforeGetsLocalWhichRestoringRemovesUnlessEdited) {
  for (const std::optional<std::string>& edited : {std::optional<std::string>(), std::optional<std::string>("<local>;10.*")}) {
    MemoryStore s(ProxyValues{std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(point_to_local_forward(s, 1080));
    EXPECT_EQ(s.values().bypass, "<local>");
    if (edited) {
      ASSERT_TRUE(write_string_value(s.reg, kIS, "ProxyOverride", *edited));
    }
    ASSERT_TRUE(restore_system_proxy(s, 1080));
    EXPECT_EQ(s.values(), (ProxyValues{std::nullopt, std::nullopt, edited}));
    EXPECT_EQ(s.inet.options().flags & 2, 0u) << "a missing ProxyEnable clears WinINet's proxy bit";
  }
}

TEST(SystemProxy, OurOwnLeftoverIsNotSavedButAForeignLookalikeIs) {
  struct Case {
    std::string server;
    bool saved_again;
  };
  const Case cases[] = {
      {"http=127.0.0.1:8080;https=127.0.0.1:8080;socks=127.0.0.1:8080", false},
      {"http=127.0.0.1:+8080;https=127.0.0.1:8080;socks=127.0.0.1:8080", true},
      {"http=127.0.0.1:1080", true},
      {"http=127.0.0.1:1080;https=127.0.0.1:1080", true},
      {"http=127.0.0.1:99999;https=127.0.0.1:99999;socks=127.0.0.1:99999", true},
      {"http=127.0.0.1:", true},
  };
  for (const Case& c : cases) {
    MemoryStore s(ProxyValues{1u, c.server, "<local>"});
    const ProxyValues earlier{0u, "earlier:1", std::nullopt};
    ASSERT_TRUE(write_proxy_values(s.reg, kSavedKey, earlier));
    ASSERT_TRUE(write_dword_value(s.reg, kSavedKey, "Saved", 1));
    ASSERT_TRUE(point_to_local_forward(s, 1080)) << c.server;
    EXPECT_EQ(s.values().server, k1080);
    EXPECT_EQ(saved_copy(s), (c.saved_again ? ProxyValues{1u, c.server, "<local>"} : earlier)) << c.server;
  }
}

TEST(SystemProxy, RestoringWithoutACopySwitchesOffAndAHandSwitchedOffProxyIsLeft) {
  MemoryStore s(ProxyValues{1u, k1080, "<local>;x"});
  ASSERT_TRUE(restore_system_proxy(s, 1080));
  EXPECT_EQ(s.values(), (ProxyValues{0u, std::nullopt, "<local>;x"}));
  MemoryStore off(ProxyValues{0u, k1080, "<local>"});
  const int before = off.reg.writes();
  ASSERT_TRUE(restore_system_proxy(off, 1080));
  EXPECT_EQ(off.reg.writes(), before);
}

TEST(SystemProxy, ASetupScriptRefusesPointing) {
  MemoryStore s(kTheirs);
  ASSERT_TRUE(write_string_value(s.reg, kIS, "AutoConfigURL", "  \t"));
  EXPECT_TRUE(point_to_local_forward(s, 1080)) << "blank is no script";
  MemoryStore t(kTheirs);
  ASSERT_TRUE(write_string_value(t.reg, kIS, "AutoConfigURL", "http://wpad/proxy.pac"));
  auto r = point_to_local_forward(t, 1080);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "this computer's proxy setting uses a setup script (http://wpad/proxy.pac), which Windows follows ahead of "
            "any proxy set beside it, so its traffic would not be routed. Turn off \"Use setup script\" under Settings "
            "> Network & internet > Proxy to route it");
  EXPECT_EQ(t.values(), kTheirs);
  EXPECT_FALSE(t.reg.get(kSavedKey, "Saved"));
}

TEST(SystemProxy, AFailedWriteLeavesTheSettingAndWinInetAsTheyWere) {
  struct Case {
    std::string key, name;
    std::string want;
  };
  const Case cases[] = {
      {std::string(kIS), "ProxyEnable",
       "writing HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ProxyEnable failed (error 5)"},
      {std::string(kIS), "ProxyServer",
       "writing HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ProxyServer failed (error 5)"},
      {std::string(kSavedKey), "Saved", "writing HKCU\\Software\\Skerrivale\\SystemProxy\\Saved failed (error 5)"},
  };
  for (const Case& c : cases) {
    MemoryStore s(kTheirs);
    std::uint32_t err = 0;
    ASSERT_TRUE(s.inet.set_options(1 | 2, to_wide("proxy.example:3128"), to_wide("*.corp"), err));
    const auto inet_before = s.inet.options();
    s.reg.fail(c.key, c.name, Op::Write, 5);
    auto r = point_to_local_forward(s, 1080);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_EQ(s.values().server, "proxy.example:3128") << c.name;
    EXPECT_EQ(s.inet.options(), inet_before) << c.name;
    EXPECT_EQ(s.inet.notified(), 0) << c.name;
  }
}

TEST(SystemProxy, AFailedForgetAfterTheRestoreStillNotifies) {
  MemoryStore s(kTheirs);
  ASSERT_TRUE(point_to_local_forward(s, 1080));
  s.reg.fail(kSavedKey, "ProxyServer", Op::Delete, 5);
  auto r = restore_system_proxy(s, 1080);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "removing HKCU\\Software\\Skerrivale\\SystemProxy\\ProxyServer failed (error 5)");
  EXPECT_EQ(s.values(), kTheirs);
  EXPECT_EQ(s.inet.notified(), 2);
}

TEST(SystemProxy, RegistryAnswers) {
  MemoryStore s;
  const std::string key(kIS);
  s.reg.set(key, "Long", std::u16string(5000, u'a'));
  s.reg.set(key, "Growing", std::u16string(2047, u'a'));
  s.reg.grow_on_read(key, "Growing", 3000);
  s.reg.set(key, "Expand", std::u16string(u"x"));
  s.reg.set(key, "Dword", std::uint32_t{7});
  s.reg.set(key, "Lone", std::u16string(u"a\xd800z"));
  s.reg.fail(key, "Denied", Op::Read, 5);
  struct Case {
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"Long", std::string(5000, 'a')},
      {"Missing", "absent"},
      {"Lone", "a\xef\xbf\xbdz"},
      {"Dword", "error: reading HKCU\\" + key + "\\Dword failed (error 1630)"},
      {"Denied", "error: reading HKCU\\" + key + "\\Denied failed (error 5)"},
      {"Growing", "error: reading HKCU\\" + key + "\\Growing failed: it kept growing"},
  };
  for (const Case& c : cases) {
    auto r = read_string_value(s.reg, key, c.name);
    const std::string got = !r ? "error: " + r.error().to_string() : *r ? **r : "absent";
    EXPECT_EQ(got, c.want) << c.name;
  }
  auto d = read_dword_value(s.reg, key, "Expand");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "reading HKCU\\" + key + "\\Expand failed (error 1630)");
  s.reg.fail(key, "X", Op::Delete, 2);
  EXPECT_TRUE(delete_value(s.reg, key, "X")) << "a missing value or key is no error";
  log::Capture logs("warn");
  s.reg.fail(key, "ProxyEnable", Op::Read, 5);
  EXPECT_FALSE(read_proxy_setting(s, 1080));
  EXPECT_TRUE(logs.contains("could not read the proxy setting: reading HKCU\\" + key + "\\ProxyEnable failed (error 5)"));
}

TEST(SystemProxy, WinInetKeepsItsOtherBitsAndItsRefusalIsOnlyAWarning) {
  MemoryStore s;
  std::uint32_t err = 0;
  ASSERT_TRUE(s.inet.set_options(1 | 4 | 8, std::nullopt, std::nullopt, err));
  apply_wininet_proxy(s.inet, ProxyValues{1u, "a", "b"});
  EXPECT_EQ(s.inet.options(), (MemoryWinInet::Options{1 | 2 | 4 | 8, "a", "b"}));
  s.inet.refuse_queries(true, true);
  apply_wininet_proxy(s.inet, ProxyValues{0u, std::nullopt, std::nullopt});
  EXPECT_EQ(s.inet.options().flags, 1u) << "both queries refused: direct";
  log::Capture logs("warn");
  s.inet.refuse_set(87);
  ASSERT_TRUE(point_to_local_forward(s, 1080));
  EXPECT_TRUE(logs.contains("WinINet would not take the proxy setting (error 87); it is in the registry alone"));
  EXPECT_EQ(s.values().server, k1080);
  EXPECT_EQ(s.inet.notified(), 1);
}

TEST(SystemProxy, ThisSystemHasNoSetting) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has the setting: win32_store_test.cpp drives it";
#endif
  auto store = system_store();
  EXPECT_FALSE(store->available());
  auto r = point_to_local_forward(*store, 1080);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the system proxy cannot be set on this system");
  EXPECT_FALSE(read_proxy_setting(*store, 1080));
  EXPECT_TRUE(restore_system_proxy(*store, 1080));
}

}  // namespace
}  // namespace sk::system_proxy
