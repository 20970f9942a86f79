#include "platform/autostart/autostart.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/config/files/test_dir.h"

namespace sk::autostart {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(Autostart, ExecQuoting) {
  struct Case {
    std::string path, want;
  };
  const Case cases[] = {
      {"/opt/skerrivale/skerrivale", R"("/opt/skerrivale/skerrivale")"},
      {"/home/a b/sk", R"("/home/a b/sk")"},
      {R"(/x/"q"/sk)", R"("/x/\\"q\\"/sk")"},
      {R"(/x/$HOME`id`/sk)", R"("/x/\\$HOME\\`id\\`/sk")"},
      {R"(/x\y)", R"("/x\\\\y")"},
      {"/100%/sk", R"("/100%%/sk")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_exec_argument(c.path), c.want) << c.path;
  EXPECT_FALSE(entry_text("/a\nExec=/bin/evil"));
}

TEST(Autostart, WhatCountsAsOn) {
  TempDir dir;
  const Path entry = dir / "autostart" / "skerrivale.desktop";
  EXPECT_FALSE(is_autostart_on(entry)) << "no entry";
  struct Case {
    std::string text;
    bool on;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nExec=\"/a\"\n", true},
      {"[Desktop Entry]\nExec=\"/a\"\nHidden=true\n", false},
      {"[Desktop Entry]\r\nHidden = true\r\n", false},
      {"[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Other]\nHidden=true\n[Desktop Entry]\nExec=x\n", true},
      {"# Hidden=true\n[Desktop Entry]\n", true},
      {std::string("\x00\xff\x01=\n", 5), true},
  };
  std::filesystem::create_directories(entry.parent_path());
  for (const Case& c : cases) {
    write_text(entry, c.text);
    EXPECT_EQ(is_autostart_on(entry), c.on) << c.text;
  }
  std::filesystem::remove(entry);
  std::filesystem::create_directory(entry);
  log::Capture logs("warn");
  EXPECT_FALSE(is_autostart_on(entry));
  EXPECT_TRUE(logs.contains("could not read the login list: "));
  std::filesystem::remove(entry);
  write_text(entry, std::string(70000, 'a'));
  EXPECT_FALSE(is_autostart_on(entry)) << "an entry past any real one is junk";
}

TEST(Autostart, OnWritesThisCopyOnceAndOffRemovesIt) {
  TempDir dir;
  const Path entry = dir / "config" / "autostart" / "skerrivale.desktop";
  const Path program = "/opt/sk dir/skerrivale";
  ASSERT_TRUE(set_autostart(false, entry, program)) << "off with nothing there";
  ASSERT_TRUE(set_autostart(true, entry, program));
  EXPECT_TRUE(is_autostart_on(entry));
  EXPECT_NE(read_text(entry).find("\nExec=\"/opt/sk dir/skerrivale\"\n"), std::string::npos);
  struct stat before{}, after{};
  ASSERT_EQ(::stat(entry.c_str(), &before), 0);
  ASSERT_TRUE(set_autostart(true, entry, program));
  ASSERT_EQ(::stat(entry.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "an entry already for this copy is not written again";
  write_text(entry, "[Desktop Entry]\nExec=\"/old/copy\"\nHidden=true\n");
  ASSERT_TRUE(set_autostart(true, entry, program));
  EXPECT_TRUE(is_autostart_on(entry)) << "turning on clears the off mark";
  EXPECT_NE(read_text(entry).find("/opt/sk dir/skerrivale"), std::string::npos);
  ASSERT_TRUE(set_autostart(false, entry, program));
  EXPECT_FALSE(std::filesystem::exists(entry));
  auto r = set_autostart(true, entry, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no path to this program");
}

TEST(Autostart, TheEntryFollowsXdgConfigHome) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(entry_path(), Path("/cfg/autostart/skerrivale.desktop"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') {
    EXPECT_EQ(entry_path(), Path(home) / ".config/autostart/skerrivale.desktop");
  }
  if (saved) ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace sk::autostart
