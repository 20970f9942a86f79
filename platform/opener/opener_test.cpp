#include "platform/opener/opener.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#endif

namespace sk::ui {
namespace {

TEST(Opener, OnlyWebAddressesAndNoOptionsFromPaths) {
  FakeOpener o;
  EXPECT_TRUE(o.open_web("https://skerrivale.example/download"));
  EXPECT_FALSE(o.open_web("file:///etc/passwd"));
  EXPECT_FALSE(o.open_web("javascript:alert(1)"));
  EXPECT_EQ(o.opened, std::vector<std::string>{"web:https://skerrivale.example/download"});
  EXPECT_FALSE(make_system_opener()->open_web("ftp://example.org/"));
  EXPECT_EQ(xdg_open_args("-rf"), (std::vector<std::string>{"xdg-open", "./-rf"}));
  EXPECT_EQ(xdg_open_args("/home/a b"), (std::vector<std::string>{"xdg-open", "/home/a b"}));
}

#ifndef _WIN32
// The system opener starts the xdg-open it finds on PATH, with the folder as its one argument.
TEST(Opener, AFolderGoesToXdgOpenAsItsOneArgument) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/sk-opener.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const fs::path out = dir / "args";
  std::ofstream(dir / "xdg-open") << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" << out.string() << ".part\" && mv \""
                                   << out.string() << ".part\" \"" << out.string() << "\"\n";
  ::chmod((dir / "xdg-open").c_str(), 0700);
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (dir.string() + ":" + saved).c_str(), 1);
  const auto opened = make_system_opener()->open_folder("-rf folder");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(opened) << opened.error().to_string();
  for (int i = 0; i < 3000 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(out);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "1|./-rf folder");
  fs::remove_all(dir);
}
#endif

}  // namespace
}  // namespace sk::ui
