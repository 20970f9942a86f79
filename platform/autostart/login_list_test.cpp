// The Windows login list's steps over the in-memory registry and a pretend Startup folder.

#include "platform/autostart/login_list.h"

#include <set>

#include <gtest/gtest.h>

namespace sk::autostart {
namespace {

using system_proxy::MemoryRegistry;
using Mark = std::vector<std::uint8_t>;
const std::filesystem::path kAppData = "C:/Users/a/AppData/Roaming";
const std::filesystem::path kProgram = "C:/Program Files/Skerrivale/skerrivale.exe";
const std::string kCommand = "\"C:/Program Files/Skerrivale/skerrivale.exe\"";

struct Fixture {
  MemoryRegistry reg;
  std::set<std::filesystem::path> files;
  std::optional<std::filesystem::path> appdata = kAppData;
  bool locatable = true;
  Status remove_fails;
  LoginSystem system() {
    return {&reg,
            [this] { return appdata; },
            [this](const std::filesystem::path& p) { return files.contains(p); },
            [this](const std::filesystem::path& p) -> Status {
              if (!remove_fails) return remove_fails;
              files.erase(p);
              return {};
            },
            [this]() -> Result<std::filesystem::path> {
              if (!locatable) return Error("no path to this program", Error("error 5"));
              return kProgram;
            }};
  }
  void run(std::string_view text) { reg.set(kRunKey, kValueName, std::u16string(text.begin(), text.end())); }
  void shortcut() { files.insert(shortcut_path(kAppData)); }
  std::optional<MemoryRegistry::Value> run_value() { return reg.get(kRunKey, kValueName); }
};

TEST(LoginList, OnIsTheRunValueOrTheShortcutEachByItsMark) {
  struct Case {
    const char* name;
    bool run, shortcut;
    std::optional<Mark> run_mark, shortcut_mark;
    bool no_appdata;
    bool want;
  };
  const Case cases[] = {
      {"run value, no mark", true, false, {}, {}, false, true},
      {"run value, mark 03", true, false, Mark{3, 0, 0, 0}, {}, false, false},
      {"run value, mark 02", true, false, Mark{2, 0, 0, 0}, {}, false, true},
      {"run value, empty mark", true, false, Mark{}, {}, false, true},
      {"shortcut alone, no mark", false, true, {}, {}, false, true},
      {"shortcut alone, mark 03", false, true, {}, Mark{3}, false, false},
      {"run value off, shortcut on", true, true, Mark{3}, {}, false, true},
      {"shortcut but no APPDATA", false, true, {}, {}, true, false},
      {"nothing", false, false, {}, {}, false, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    if (c.run) f.run("\"D:/elsewhere/skerrivale.exe\"");
    if (c.shortcut) f.shortcut();
    if (c.run_mark) f.reg.set(kRunApprovalKey, kValueName, *c.run_mark);
    if (c.shortcut_mark) f.reg.set(kShortcutApprovalKey, kShortcutName, *c.shortcut_mark);
    if (c.no_appdata) f.appdata.reset();
    EXPECT_EQ(is_autostart_on(f.system()), c.want) << c.name;
  }
}

TEST(LoginList, ReadFailuresAreNoAndNameTheValue) {
  Fixture f;
  f.run(std::string(1024, 'x'));  // one unit past what a read takes
  auto r = read_run_value(f.reg);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "reading HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Skerrivale failed "
                                   "(error 234)");
  EXPECT_FALSE(is_autostart_on(f.system()));
  f.run(std::string(1023, 'x'));
  EXPECT_EQ(read_run_value(f.reg).value(), std::string(1023, 'x'));

  Fixture odd;
  odd.reg.set(kRunKey, kValueName, std::uint32_t{1});  // a value of the wrong type
  EXPECT_FALSE(read_run_value(odd.reg));
  odd.run(kCommand);
  odd.reg.set(kRunApprovalKey, kValueName, Mark(257, 0));
  EXPECT_FALSE(is_approved(odd.reg, kRunApprovalKey, kValueName)) << "a mark past 256 bytes";
  EXPECT_FALSE(is_autostart_on(odd.system()));
}

TEST(LoginList, TurningOnPointsAtThisCopyAndClearsTheMarks) {
  Fixture f;
  f.reg.set(kRunApprovalKey, kValueName, Mark{3});
  f.reg.set(kShortcutApprovalKey, kShortcutName, Mark{3});
  f.run("\"D:/old/skerrivale.exe\"");
  ASSERT_TRUE(set_autostart(f.system(), true));
  EXPECT_EQ(f.run_value(), MemoryRegistry::Value(std::u16string(kCommand.begin(), kCommand.end())));
  EXPECT_FALSE(f.reg.get(kRunApprovalKey, kValueName));
  EXPECT_FALSE(f.reg.get(kShortcutApprovalKey, kShortcutName));
  EXPECT_TRUE(is_autostart_on(f.system()));
  const int writes = f.reg.writes();
  ASSERT_TRUE(set_autostart(f.system(), true));
  EXPECT_EQ(f.reg.writes(), writes) << "already this copy: nothing written";

  Fixture with_shortcut;
  with_shortcut.run(kCommand);
  with_shortcut.shortcut();
  ASSERT_TRUE(set_autostart(with_shortcut.system(), true));
  EXPECT_FALSE(with_shortcut.run_value()) << "the shortcut stays the login item";
  EXPECT_TRUE(with_shortcut.files.contains(shortcut_path(kAppData)));

  Fixture lost;
  lost.locatable = false;
  auto r = set_autostart(lost.system(), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "no path to this program: error 5");
}

TEST(LoginList, TurningOffRemovesBothFormsAndStopsAtAShortcutThatStays) {
  Fixture f;
  f.run(kCommand);
  f.shortcut();
  f.reg.set(kRunApprovalKey, kValueName, Mark{2});
  ASSERT_TRUE(set_autostart(f.system(), false));
  EXPECT_FALSE(f.run_value());
  EXPECT_TRUE(f.files.empty());
  EXPECT_FALSE(f.reg.get(kRunApprovalKey, kValueName));
  EXPECT_TRUE(set_autostart(f.system(), false)) << "nothing there";

  Fixture stuck;
  stuck.run(kCommand);
  stuck.shortcut();
  stuck.remove_fails = Error("removing C:/x/Skerrivale.lnk", Error("error 5"));
  auto r = set_autostart(stuck.system(), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "removing C:/x/Skerrivale.lnk: error 5");
  EXPECT_TRUE(stuck.run_value()) << "the Run value is left in place";

  Fixture refused;
  refused.run(kCommand);
  refused.reg.fail(kRunApprovalKey, kValueName, MemoryRegistry::Op::Delete, 5);
  auto d = set_autostart(refused.system(), false);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().to_string(), "removing HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
                                   "StartupApproved\\Run\\Skerrivale failed (error 5)");
  EXPECT_TRUE(refused.run_value());
}

}  // namespace
}  // namespace sk::autostart
