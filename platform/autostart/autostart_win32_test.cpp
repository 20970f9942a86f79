// The login list on the real registry and a Startup folder of the test's own.

#include <windows.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/autostart/autostart.h"
#include "platform/autostart/login_list.h"
#include "platform/sysproxy/win32_store.h"
#include "core/sys/wide.h"

namespace sk::autostart {
namespace {

struct RealLoginList : ::testing::Test {
  system_proxy::CurrentUserRegistry reg;
  Path appdata;
  void SetUp() override {
    appdata = std::filesystem::temp_directory_path() / fmt::format("sk-appdata-{}", ::GetCurrentProcessId());
    std::filesystem::remove_all(appdata);
    std::filesystem::create_directories(shortcut_path(appdata).parent_path());
    ::SetEnvironmentVariableW(L"APPDATA", appdata.c_str());
  }
  void TearDown() override {
    (void)system_proxy::delete_value(reg, kRunKey, kValueName);
    (void)system_proxy::delete_value(reg, kRunApprovalKey, kValueName);
    (void)system_proxy::delete_value(reg, kShortcutApprovalKey, kShortcutName);
    std::error_code ec;
    std::filesystem::remove_all(appdata, ec);
  }
  void mark_off(std::string_view key, std::string_view name) {
    const std::uint8_t mark[12] = {3};
    const std::u16string k = windows::to_wide(key), n = windows::to_wide(name);
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, std::wstring(k.begin(), k.end()).c_str(),
                                std::wstring(n.begin(), n.end()).c_str(), REG_BINARY, mark, sizeof mark),
              ERROR_SUCCESS);
  }
};

TEST_F(RealLoginList, OnNamesThisCopyTheMarkTurnsItOffAndOffTakesBothFormsAway) {
  ASSERT_TRUE(can_locate_program());
  EXPECT_FALSE(is_autostart_on());
  ASSERT_TRUE(set_autostart(true));
  wchar_t self[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  const std::u16string self16(self, self + std::wcslen(self));
  EXPECT_EQ(read_run_value(reg).value(), "\"" + windows::from_wide(self16) + "\"");
  EXPECT_TRUE(is_autostart_on());

  mark_off(kRunApprovalKey, kValueName);
  EXPECT_FALSE(is_autostart_on()) << "switched off in the system's list";
  ASSERT_TRUE(set_autostart(true));
  EXPECT_TRUE(is_autostart_on()) << "the switch clears the mark";

  std::ofstream(shortcut_path(appdata)) << "shortcut";
  ASSERT_TRUE(set_autostart(true));
  EXPECT_EQ(read_run_value(reg).value(), std::nullopt) << "the old shortcut stays the login item";
  EXPECT_TRUE(is_autostart_on());

  ASSERT_TRUE(set_autostart(false));
  EXPECT_FALSE(std::filesystem::exists(shortcut_path(appdata)));
  EXPECT_FALSE(is_autostart_on());
  EXPECT_TRUE(set_autostart(false)) << "nothing left to take away";
}

}  // namespace
}  // namespace sk::autostart
