// Elevation, the service's state and the event log, run under wine. The program is
// its own child: the starting operations start this program, and the first argument
// picks what the child does.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/base/log.h"
#include "platform/windows/elevation_win32.h"
#include "platform/windows/base/helpers_win32.h"
#include "platform/windows/base/win32_text.h"
#include "platform/windows/windows_platform.h"

namespace sk::windows {
namespace {

constexpr DWORD kGuardMs = 120000;  // only against a hang; nothing is timed

WindowsPlatform& platform() {
  static WindowsPlatform p(WindowsOptions{std::make_shared<platform::CallbackSlots>()});
  return p;
}

std::string unique_name(std::string_view what) {
  static std::atomic<int> n{0};
  return fmt::format("sk-elevation-test-{}-{}-{}", GetCurrentProcessId(), what, n++);
}

struct Event {
  HANDLE h;
  explicit Event(const std::string& name) : h(CreateEventW(nullptr, TRUE, FALSE, wide_of(name).c_str())) {}
  ~Event() {
    if (h) CloseHandle(h);
  }
};

// The child's answer, through CreateProcessW and not the prompt; none when it never ended.
std::optional<DWORD> run_child(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::wstring line = wide_of(quote_argument(utf8_of(program.native())) + " " + command_parameters(args));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return std::nullopt;
  }
  CloseHandle(pi.hThread);
  std::optional<DWORD> code;
  DWORD exit = 0;
  if (WaitForSingleObject(pi.hProcess, kGuardMs) == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &exit)) code = exit;
  CloseHandle(pi.hProcess);
  return code;
}

TEST(Elevation, TheElevatedCopyAnswersItsExitCode) {
  EXPECT_TRUE(platform().can_elevate()) << "Windows always has the administrator prompt to ask";
  EXPECT_TRUE(platform().can_install_display_driver());
  const bool here = platform().is_elevated();
  std::printf("this test runs %selevated\n", here ? "" : "un");
  auto r = platform().run_elevated_and_wait({"--exit-elevated"}, std::chrono::seconds(120));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  ASSERT_TRUE(r->has_value()) << "the copy never ended or gave no handle";
  // 10 + whether the copy says it runs elevated: the exit code came through.
  std::printf("the copy started with \"runas\" runs %selevated\n", **r == 11 ? "" : "un");
  EXPECT_TRUE(**r == 10 || **r == 11) << **r;
  EXPECT_GE(**r, here ? 11 : 10) << "the prompt's copy has fewer rights than this one";
}

TEST(Elevation, ArgumentsArriveAsGiven) {
  const std::filesystem::path out = std::filesystem::temp_directory_path() / (unique_name("args") + ".txt");
  const std::vector<std::string> given = {"plain", "two words", "", R"(C:\Program Files\x\)", R"(say "hi")",
                                          R"(a\\"b)", "caf\xC3\xA9", "--quiet"};
  std::vector<std::string> args = {"--echo-to", utf8_of(out.native())};
  args.insert(args.end(), given.begin(), given.end());
  auto r = platform().run_elevated_and_wait(args, std::chrono::seconds(120));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(*r, std::optional<int>(3));
  std::ifstream in(out, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  in.close();
  std::filesystem::remove(out);
  std::vector<std::string> heard;
  std::string item;
  for (char c : bytes.str()) {
    if (c == '\0') {
      heard.push_back(std::move(item));
      item.clear();
    } else {
      item.push_back(c);
    }
  }
  EXPECT_EQ(heard, given);
}

TEST(Elevation, ALimitOfNothingLeavesTheCopyRunning) {
  const std::string name = unique_name("hold");
  Event hold(name);
  ASSERT_TRUE(hold.h);
  auto r = platform().run_elevated_and_wait({"--wait-for", name}, std::chrono::milliseconds(0));
  SetEvent(hold.h);  // the copy may go now
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(*r, std::nullopt);
}

TEST(Elevation, TheStartersDoNotWait) {
  const std::string started = unique_name("started");
  Event seen(started);
  ASSERT_TRUE(seen.h);
  auto r = platform().run_elevated({"--set-event", started});
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(WaitForSingleObject(seen.h, kGuardMs), WAIT_OBJECT_0) << "the copy never ran";
}

TEST(Service, WithoutTheServiceProgramNothingStarts) {
  auto service = service_program_path();
  ASSERT_TRUE(service.ok()) << service.error().to_string();
  ASSERT_EQ(service->filename(), "skerrivale-service.exe");
  ASSERT_FALSE(std::filesystem::exists(*service));
  for (const bool install : {true, false}) {
    auto r = platform().install_service(install);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(),
              utf8_of(service->native()) + " is not beside Skerrivale; run the installer again, for all users");
  }
}

TEST(Service, StateFollowsTheProgramsFolder) {
  EXPECT_EQ(platform().service_status(), ServiceState::NotForAllUsers) << "the build folder is no Program Files";

  // A copy under Program Files gets as far as the service manager, which has no such service.
  wchar_t folder[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"ProgramFiles", folder, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  const std::filesystem::path dir = std::filesystem::path(folder) / unique_name("copy");
  std::filesystem::create_directories(dir);
  auto own = own_path();
  ASSERT_TRUE(own.ok());
  const std::filesystem::path copy = dir / "skerrivale.exe";
  std::filesystem::copy_file(*own, copy);
  const auto code = run_child(copy, {"--service-status"});
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  EXPECT_EQ(code, std::optional<DWORD>(static_cast<DWORD>(ServiceState::NotInstalled)));
}

TEST(Service, TheLinkDecidesOnlyForARunningService) {
  const struct {
    ServiceState system, answer;
  } cases[] = {{ServiceState::Running, ServiceState::Running},
               {ServiceState::NotRunning, ServiceState::NotRunning},
               {ServiceState::NotForAllUsers, ServiceState::NotForAllUsers}};
  for (const auto& c : cases) {
    WindowsPlatform p(WindowsOptions{std::make_shared<platform::CallbackSlots>(), nullptr, [&] { return c.system; }});
    EXPECT_EQ(p.service_status(), c.answer) << static_cast<int>(c.system);
  }
}

TEST(EventLog, WritesWithoutComplaint) {
  std::mutex mu;
  std::vector<std::string> lines;
  log::set_filter("debug");
  log::set_writer([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  platform().write_event_log("While this PC was locked, another computer typed at its lock screen.");
  log::set_writer(nullptr);
  log::set_filter("");
  for (const auto& l : lines) EXPECT_EQ(l.find("event log"), std::string::npos) << l;
}

// What the copies started above do; the answer is the exit code.
int child(const std::vector<std::string>& args) {
  const std::string& mode = args[1];
  if (mode == "--exit-elevated") return platform().is_elevated() ? 11 : 10;
  if (mode == "--echo-to" && args.size() >= 3) {
    std::ofstream out(std::filesystem::path(wide_of(args[2])), std::ios::binary);
    for (std::size_t i = 3; i < args.size(); ++i) out << args[i] << '\0';
    return out ? 3 : 1;
  }
  if (mode == "--wait-for" && args.size() == 3) {
    const HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, wide_of(args[2]).c_str());
    if (!e) return 1;
    WaitForSingleObject(e, kGuardMs);
    CloseHandle(e);
    return 4;
  }
  if (mode == "--set-event" && args.size() == 3) {
    const HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, wide_of(args[2]).c_str());
    if (!e) return 1;
    SetEvent(e);
    CloseHandle(e);
    return 0;
  }
  if (mode == "--service-status") return static_cast<int>(platform().service_status());
  return -1;
}

}  // namespace
}  // namespace sk::windows

int main(int argc, char** argv) {
  const std::vector<std::string> args = sk::windows::own_arguments();
  if (args.size() > 1 && args[1].starts_with("--") && !args[1].starts_with("--gtest")) {
    return sk::windows::child(args);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
