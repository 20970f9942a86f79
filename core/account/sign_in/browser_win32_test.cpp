/*
 * Checks the Win32 start of the browser: which addresses are refused, and what a chosen program
 * receives. Env sets the variables that the child inherits, one naming the program and one the
 * file for its record, and the test then waits for that file.
 */
#include <windows.h>

#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/account/sign_in/browser.h"
#include "core/config/files/test_dir.h"

namespace sk::account {
namespace {

using sk::testing::read_text;
using sk::testing::TempDir;

// Sets a variable of this process's environment for one scope.
struct Env {
  const wchar_t* name;
  Env(const wchar_t* n, const std::wstring& value) : name(n) { SetEnvironmentVariableW(name, value.c_str()); }
  ~Env() { SetEnvironmentVariableW(name, nullptr); }
};

TEST(BrowserWin32, OnlyWebAddressesAreOpened) {
  // The empty address is refused with the same message as a wrong scheme or a bare program name.
  for (const char* url : {"file:///C:/Windows/System32/calc.exe", "calc.exe", "javascript:alert(1)", ""}) {
    SCOPED_TRACE(url);
    Status opened = open_in_browser(url);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "only http and https addresses are opened");
  }
}

TEST(BrowserWin32, TheChosenProgramGetsTheAddressAsItsOneArgument) {
  TempDir dir;
  const std::filesystem::path record = dir / "record.txt";
  Env browser(L"SKERRIVALE_BROWSER", std::filesystem::path(SK_TEST_INSTALLER).native());
  Env where(L"SK_TEST_INSTALLER_RECORD", record.native());
  // The quotes around y have to survive being joined into one command line and split again by the
  // program.
  const std::string url =
      "https://accounts.example/o/oauth2/auth?client_id=a&redirect_uri=http%3A%2F%2F127.0.0.1%3A5&x=\"y\"";
  ASSERT_TRUE(open_in_browser(url));
  // Started without waiting: the record appears once the program has run.
  while (!std::filesystem::exists(record)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string text = read_text(record);
  std::erase(text, '\r');  // the recorder writes text lines
  // What follows the record's first line must be the address and one line feed, so a second
  // argument would show up here.
  const std::size_t first = text.find('\n');
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.substr(first + 1), url + "\n");
}

}  // namespace
}  // namespace sk::account
