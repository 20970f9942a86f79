// The facts on a real registry and system: the build values as the registry holds
// them, how this copy was installed, and the firewall query run through netsh.

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/api/diagnostics.h"

namespace sk::platform {
namespace {

constexpr const wchar_t* kKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// The build values of the test's choosing, put back as found on every way out.
struct BuildValues : ::testing::Test {
  HKEY key = nullptr;
  struct Saved {
    const wchar_t* name;
    DWORD type = 0;
    std::vector<BYTE> data;
    bool present = false;
  } saved[3] = {{L"CurrentBuild"}, {L"UBR"}, {L"DisplayVersion"}};
  void SetUp() override {
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key), ERROR_SUCCESS);
    for (Saved& s : saved) {
      DWORD size = 0;
      if (::RegQueryValueExW(key, s.name, nullptr, &s.type, nullptr, &size) != ERROR_SUCCESS) continue;
      s.data.resize(size);
      s.present = ::RegQueryValueExW(key, s.name, nullptr, &s.type, s.data.data(), &size) == ERROR_SUCCESS;
    }
  }
  void TearDown() override {
    for (const Saved& s : saved) {
      if (s.present) ::RegSetValueExW(key, s.name, 0, s.type, s.data.data(), static_cast<DWORD>(s.data.size()));
      else ::RegDeleteValueW(key, s.name);
    }
    ::RegCloseKey(key);
  }
  void text(const wchar_t* name, const wchar_t* value) {
    ASSERT_EQ(::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                               static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
};

std::vector<std::string> values_of(const Facts& facts, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& f : facts)
    if (f.first == key) out.push_back(f.second);
  return out;
}

TEST_F(BuildValues, TheBuildReleaseInstallAndFirewallFactsInTheirOrder) {
  text(L"CurrentBuild", L"22631");
  const DWORD ubr = 4890;
  ASSERT_EQ(::RegSetValueExW(key, L"UBR", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ubr), sizeof ubr), ERROR_SUCCESS);
  text(L"DisplayVersion", L"23H2");
  Facts facts = platform_diagnostics();
  ASSERT_GE(facts.size(), 3u);
  EXPECT_EQ(facts[0], (std::pair<std::string, std::string>{"windows_build", "22631.4890"}));
  EXPECT_EQ(facts[1], (std::pair<std::string, std::string>{"windows_release", "23H2"}));
  // The test program runs from the build tree: neither place of an installed copy.
  EXPECT_EQ(facts[2], (std::pair<std::string, std::string>{"installed", "portable"}));
  const auto rule = values_of(facts, "firewall_rule");
  ASSERT_EQ(rule.size(), 1u) << "netsh is in the system folder";
  EXPECT_TRUE(rule[0] == "present" || rule[0] == "absent") << rule[0];
  for (const auto& a : values_of(facts, "adapter")) EXPECT_NE(a.find(", driver "), std::string::npos) << a;

  ASSERT_EQ(::RegDeleteValueW(key, L"UBR"), ERROR_SUCCESS);
  ASSERT_EQ(::RegDeleteValueW(key, L"DisplayVersion"), ERROR_SUCCESS);
  facts = platform_diagnostics();
  EXPECT_EQ(values_of(facts, "windows_build"), std::vector<std::string>{"22631"}) << "no UBR: no trailing dot";
  EXPECT_TRUE(values_of(facts, "windows_release").empty());
}

}  // namespace
}  // namespace sk::platform
