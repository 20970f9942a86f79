/*
 * Runs the start of the browser from both ends: the argument list alone, then a real child process
 * made from a small shell script. EnvBrowser names that script in SKERRIVALE_BROWSER for one
 * scope. Each script writes its record under a ".part" name and renames it, so the test, which
 * polls for the final name for up to 30 s, can't read a half-written file and doesn't depend on
 * open_in_browser waiting for the script.
 */
#include "core/account/sign_in/browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/config/files/test_dir.h"

namespace sk::account {
namespace {

using sk::testing::read_text;
using sk::testing::TempDir;
using sk::testing::write_text;

TEST(Browser, TheAddressIsTheOneArgumentOfTheProgram) {
  EXPECT_EQ(browser_args("https://a/?x=1&y=$(id)", ""), (std::vector<std::string>{"xdg-open", "https://a/?x=1&y=$(id)"}));
  // An empty program name gives xdg-open; any other name takes its place.
  EXPECT_EQ(browser_args("http://127.0.0.1:5/", "/opt/sk-browse"),
            (std::vector<std::string>{"/opt/sk-browse", "http://127.0.0.1:5/"}));
  EXPECT_FALSE(open_in_browser("file:///etc/passwd").ok());
  EXPECT_FALSE(open_in_browser("-x").ok());
}

// The variable belongs to the whole process, so the destructor removes it and the next test starts
// without a chosen program.
struct EnvBrowser {
  explicit EnvBrowser(const std::string& program) { ::setenv("SKERRIVALE_BROWSER", program.c_str(), 1); }
  ~EnvBrowser() { ::unsetenv("SKERRIVALE_BROWSER"); }
};

TEST(Browser, TheNamedProgramRunsWithoutAShell) {
  TempDir dir;
  const auto script = dir / "browse.sh";
  const auto out = dir / "args";
  // Records how many arguments it got and the first, as it got them.
  write_text(script, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" + out.string() + ".part\" && mv \"" +
                         out.string() + ".part\" \"" + out.string() + "\"\n");
  ::chmod(script.c_str(), 0700);
  EnvBrowser env(script.string());
  // Holds characters a shell would act on: &, ;, $( ), backquotes and a space. The record "1|"
  // plus the same text shows that it came through whole, as one argument.
  const std::string url = "http://127.0.0.1:9/?a=1&b=$(touch%20x);c d`e`";
  ASSERT_TRUE(open_in_browser(url).ok());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(std::filesystem::exists(out)) << "the program never ran";
  EXPECT_EQ(read_text(out), "1|" + url);
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

TEST(Browser, TheBrowserGetsNothingOnItsInput) {
  TempDir dir;
  const auto script = dir / "browse.sh";
  const auto out = dir / "input";
  write_text(script, "#!/bin/sh\nin=$(cat)\nprintf '%s' \"$in\" > \"" + out.string() + ".part\" && mv \"" + out.string() +
                         ".part\" \"" + out.string() + "\"\n");
  ::chmod(script.c_str(), 0700);
  EnvBrowser env(script.string());
  // Our own input holds something; the browser must not read it.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // Four bytes fit in the pipe's buffer, so this can't block. With the write end closed, a script
  // that did inherit the pipe would read "ours" and end, and fail the test instead of hanging.
  ASSERT_EQ(::write(p[1], "ours", 4), 4);
  ::close(p[1]);
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(p[0], STDIN_FILENO);
  ::close(p[0]);
  const Status opened = open_in_browser("https://example.com/");
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  // Checked only once standard input is back, because a failed ASSERT leaves the test at once.
  ASSERT_TRUE(opened.ok());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(std::filesystem::exists(out)) << "the program never ran";
  EXPECT_EQ(read_text(out), "");
}

TEST(Browser, AProgramThatCannotStartIsAnError) {
  EnvBrowser env("/nonexistent/sk-no-browser");
  auto r = open_in_browser("https://example.com/");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().starts_with("cannot start /nonexistent/sk-no-browser: ")) << r.error().message();
}

}  // namespace
}  // namespace sk::account
