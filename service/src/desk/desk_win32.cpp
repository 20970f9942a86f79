// The desk helper's Win32 side and the service's side of starting it: the process
// in the console session on "winsta0\Winlogon", the desktops it looks at and moves
// onto, input through SendInput, and Ctrl+Alt+Del through sas.dll.

#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <array>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "core/base/thread.h"
#include "core/hub/lines.h"
#include "platform/windows/base/helpers.h"
#include "platform/windows/input/inject_core.h"
#include "platform/windows/input/input_win32.h"
#include "platform/windows/link/pipe_win32.h"
#include "core/sys/wide.h"
#include "service/src/win32.h"

namespace sk {

namespace {

constexpr std::string_view kHubTarget = "skerrivale_service::hub";
constexpr std::string_view kDeskTarget = "skerrivale_service::desk";

std::string narrow(const std::wstring& w) {
  return windows::from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

using windows::OwnedHandle;

Status write_handle(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD done = 0;
    if (!::WriteFile(h, bytes.data(), static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 65536)), &done,
                     nullptr)) {
      return windows::win32_error(::GetLastError());
    }
    bytes.remove_prefix(done);
  }
  return {};
}

class HandleInput : public hub::HelperInput {
 public:
  explicit HandleInput(OwnedHandle h) : h_(std::move(h)) {}
  Status write_all(std::string_view bytes) override { return write_handle(h_.get(), bytes); }

 private:
  OwnedHandle h_;
};

// Anonymous pipes and standard handles: the end shows as a broken pipe.
class HandleSource : public desk::ByteSource {
 public:
  explicit HandleSource(HANDLE h, bool owned) : h_(h), owned_(owned) {}
  ~HandleSource() override {
    if (owned_ && h_) ::CloseHandle(h_);
  }
  Result<std::string> read() override {
    char buf[hub::kReadChunk];
    DWORD got = 0;
    if (!::ReadFile(h_, buf, sizeof buf, &got, nullptr)) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return std::string();
      return windows::win32_error(err);
    }
    return std::string(buf, got);
  }

 private:
  HANDLE h_;
  bool owned_;
};

class SessionHelper : public hub::HelperProcess {
 public:
  SessionHelper(OwnedHandle process, DWORD pid, OwnedHandle in, OwnedHandle out)
      : process_(std::move(process)), pid_(pid), in_(std::move(in)), out_(std::move(out)) {}
  ~SessionHelper() override { terminate(); }
  std::uint32_t pid() const override { return pid_; }
  std::unique_ptr<hub::HelperInput> take_input() override { return std::make_unique<HandleInput>(std::move(in_)); }
  std::unique_ptr<desk::ByteSource> take_output() override {
    return std::make_unique<HandleSource>(out_.release(), true);
  }
  bool wait_exit(Duration at_most) override {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(at_most).count();
    return ::WaitForSingleObject(process_.get(), static_cast<DWORD>(std::clamp<std::int64_t>(ms, 0, 0x7FFFFFFF))) ==
           WAIT_OBJECT_0;
  }
  void terminate() override {
    if (!process_.valid()) return;
    ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), 5000);
  }

 private:
  OwnedHandle process_;
  DWORD pid_;
  OwnedHandle in_, out_;
};

Error token_error(std::string_view what, DWORD code) { return Error::format("{} (error {})", what, code); }

// The service's own token, copied and moved into the console session.
Result<OwnedHandle> session_token(std::uint32_t session) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), 0x18B, &raw)) {
    return token_error("could not open the service's own token", ::GetLastError());
  }
  OwnedHandle own(raw);
  HANDLE copy = nullptr;
  const BOOL duplicated =
      ::DuplicateTokenEx(own.get(), MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary, &copy);
  const DWORD err = ::GetLastError();
  own.reset();
  if (!duplicated) return token_error("could not copy the service's token", err);
  OwnedHandle token(copy);
  DWORD id = session;
  if (!::SetTokenInformation(token.get(), TokenSessionId, &id, sizeof id)) {
    return Error::format("could not move the token to session {} (error {})", session, ::GetLastError());
  }
  return token;
}

class SessionLauncher : public hub::HelperLauncher {
 public:
  std::optional<std::uint32_t> console_session() override { return hub::win32_console_session(); }

  Result<std::unique_ptr<hub::HelperProcess>> start(std::uint32_t session) override {
    SK_TRY(auto exe, hub::win32_own_executable());
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE a_read = nullptr, a_write = nullptr, b_read = nullptr, b_write = nullptr;
    if (!::CreatePipe(&a_read, &a_write, &sa, 0)) {
      return windows::win32_error(::GetLastError()).wrap("making a pipe for the desk helper");
    }
    OwnedHandle in_read(a_read), in_write(a_write);
    if (!::CreatePipe(&b_read, &b_write, &sa, 0)) {
      return windows::win32_error(::GetLastError()).wrap("making a pipe for the desk helper");
    }
    OwnedHandle out_read(b_read), out_write(b_write);
    // The helper inherits only its own ends.
    ::SetHandleInformation(in_write.get(), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);

    SK_TRY(OwnedHandle token, session_token(session));
    std::wstring desktop = L"winsta0\\Winlogon";
    std::wstring command = L"\"" + exe.wstring() + L"\" --desk";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.lpDesktop = desktop.data();
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_read.get();
    si.hStdOutput = out_write.get();
    si.hStdError = nullptr;
    PROCESS_INFORMATION pi{};
    const BOOL started = ::CreateProcessAsUserW(token.get(), nullptr, command.data(), nullptr, nullptr, TRUE,
                                                CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    const DWORD err = ::GetLastError();
    token.reset();
    in_read.reset();
    out_write.reset();
    if (!started) {
      return Error::format("could not start the desk helper in session {} (error {})", session, err);
    }
    ::CloseHandle(pi.hThread);
    return std::unique_ptr<hub::HelperProcess>(std::make_unique<SessionHelper>(
        OwnedHandle(pi.hProcess), pi.dwProcessId, std::move(in_write), std::move(out_read)));
  }
};

// ---- the desk helper's side

// Whether every surrogate has its partner: a name that is not whole text is no name.
bool whole_utf16(std::u16string_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// UOI_NAME into a zeroed 256-byte buffer: (bytes needed / 2 - 1) units, unknown when they
// are not whole UTF-16. Names that are whole text compare the same as units or as text.
std::optional<std::u16string> desktop_name(HDESK desk) {
  std::array<char16_t, 128> buf{};
  DWORD needed = 0;
  if (!::GetUserObjectInformationW(desk, UOI_NAME, buf.data(), sizeof buf, &needed)) return std::nullopt;
  const std::int64_t units = static_cast<std::int64_t>(needed / 2) - 1;
  std::u16string name(buf.data(), static_cast<std::size_t>(std::clamp<std::int64_t>(units, 0, 128)));
  if (!whole_utf16(name)) return std::nullopt;
  return name;
}

std::string optional_name_text(const std::optional<std::u16string>& name) {
  if (!name) return "None";
  return fmt::format("Some(\"{}\")", windows::from_wide(*name));
}

class Win32DeskFacts : public desk::DeskFacts {
 public:
  ~Win32DeskFacts() override {
    if (held_) ::CloseDesktop(held_);
  }

  std::optional<std::u16string> input_desktop_name() override {
    HDESK d = ::OpenInputDesktop(0, FALSE, READ_CONTROL | DESKTOP_READOBJECTS);
    if (!d) return std::nullopt;
    auto name = desktop_name(d);
    ::CloseDesktop(d);
    return name;
  }

  OwnerAnswer input_desktop_owner() override {
    HDESK d = ::OpenInputDesktop(0, FALSE, READ_CONTROL | DESKTOP_READOBJECTS);
    if (!d) return {0, desk::DeskOwner::Nobody};
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD err =
        ::GetSecurityInfo(d, SE_WINDOW_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd);
    ::CloseDesktop(d);
    if (err != ERROR_SUCCESS) return {err, desk::DeskOwner::Nobody};
    desk::DeskOwner who = desk::DeskOwner::Nobody;
    if (owner) {
      who = ::IsWellKnownSid(owner, WinLocalSystemSid)             ? desk::DeskOwner::System
            : ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ? desk::DeskOwner::Administrators
                                                                   : desk::DeskOwner::Someone;
    }
    if (sd) ::LocalFree(sd);
    return {0, who};
  }

  std::optional<std::uint32_t> own_session() override { return session_of(::GetCurrentProcessId()); }

  std::optional<desk::ProcessSnapshot> processes() override {
    OwnedHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap.valid()) return std::nullopt;
    desk::ProcessSnapshot out;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    BOOL more = ::Process32FirstW(snap.get(), &e);
    while (more) {
      std::size_t n = 0;
      while (n < MAX_PATH && e.szExeFile[n] != 0) ++n;
      out.entries.push_back({std::u16string(reinterpret_cast<const char16_t*>(e.szExeFile), n), e.th32ProcessID});
      more = ::Process32NextW(snap.get(), &e);
    }
    // Anything but the end of the list is a walk that failed early.
    out.complete = ::GetLastError() == ERROR_NO_MORE_FILES;
    return out;
  }

  std::optional<std::uint32_t> session_of(std::uint32_t pid) override {
    DWORD session = 0;
    if (!::ProcessIdToSessionId(pid, &session)) return std::nullopt;
    return static_cast<std::uint32_t>(session);
  }

  void follow_input_desktop() override {
    HDESK input = ::OpenInputDesktop(0, FALSE, GENERIC_ALL);
    if (!input) return;
    HDESK current = ::GetThreadDesktop(::GetCurrentThreadId());
    const auto input_name = desktop_name(input);
    const auto current_name = current ? desktop_name(current) : std::nullopt;
    if (input_name == current_name) {
      ::CloseDesktop(input);
      return;
    }
    if (!::SetThreadDesktop(input)) {
      const Error why = windows::win32_error(::GetLastError());
      log::warn(kDeskTarget, "could not move onto the desktop {} ({})", optional_name_text(input_name),
                why.to_string());
      ::CloseDesktop(input);
      return;
    }
    log::info(kDeskTarget, "now on the desktop {}", optional_name_text(desktop_name(input)));
    if (held_) ::CloseDesktop(held_);
    held_ = input;
  }

 private:
  HDESK held_ = nullptr;
};

class Win32InjectDesk : public windows::InjectDesk {
 public:
  windows::VirtualScreen virtual_screen() override {
    return {::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
            ::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  }
  bool caps_on() override { return (::GetKeyState(VK_CAPITAL) & 1) != 0; }
  bool num_on() override { return (::GetKeyState(VK_NUMLOCK) & 1) != 0; }
  std::optional<std::string> text_of(std::uint16_t scan, bool extended,
                                     const std::array<std::uint8_t, 256>& state) override {
    HKL layout = ::GetKeyboardLayout(0);
    const UINT vk = ::MapVirtualKeyExW(scan | (extended ? 0xE000u : 0u), MAPVK_VSC_TO_VK_EX, layout);
    if (vk == 0) return std::nullopt;
    wchar_t out[8];
    // 4: leave the keyboard state as it is.
    const int n = ::ToUnicodeEx(vk, scan, state.data(), out, 8, 4, layout);
    if (n <= 0) return std::nullopt;
    return windows::from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(out), static_cast<std::size_t>(n)));
  }
};

class SendInputInjector : public desk::DeskInjector {
 public:
  void inject(const InjectEvent& event) override {
    windows::SendInputCalls calls;
    core_.inject_locally(event, desk_, calls);
    (void)windows::send_input_calls(calls);
  }

 private:
  windows::InjectCore core_;
  Win32InjectDesk desk_;
};

void watch_desk_in_front() {
  Win32DeskFacts facts;
  desk::WatchState state;
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  while (true) {
    if (auto kind = desk::watch_step(state, facts)) {
      std::string line = hub::desk_kind_line(*kind);
      line.push_back('\n');
      // The service has closed the pipe: nothing more to report to. The helper ends here,
      // on the watch thread, while its input loop still runs: no static destructor may run
      // under that.
      if (!write_handle(out, line) || !::FlushFileBuffers(out)) {
        std::fflush(nullptr);
        std::_Exit(0);
      }
    }
    std::this_thread::sleep_for(desk::watch_pause(state));
  }
}

}  // namespace

namespace hub {

std::unique_ptr<HelperLauncher> make_session_launcher() { return std::make_unique<SessionLauncher>(); }

bool running_under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

void win32_press_ctrl_alt_del() {
  auto t = Thread::spawn("skerrivale-sas", [] {
    // Wine's sas.dll exports SendSAS only as a stub that ends the process when called.
    HMODULE sas = running_under_wine() ? nullptr : ::LoadLibraryExW(L"sas.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Through void*: FARPROC's own type is not the function's.
    void* found = sas ? reinterpret_cast<void*>(::GetProcAddress(sas, "SendSAS")) : nullptr;
    auto send = reinterpret_cast<void(WINAPI*)(BOOL)>(found);
    if (!send) {
      log::warn(kHubTarget, "Ctrl+Alt+Del cannot be pressed here: this system does not carry out SendSAS");
      if (sas) ::FreeLibrary(sas);
      return;
    }
    send(FALSE);
    ::FreeLibrary(sas);
  });
  if (!t) log::warn(kHubTarget, "Ctrl+Alt+Del cannot be pressed now: {}", t.error().to_string());
  else t->detach();
}

Result<std::filesystem::path> win32_own_executable() {
  std::wstring buf(512, L'\0');
  while (true) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return windows::last_win32_error();
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    if (buf.size() >= 32768) return Error("the program's path is too long");
    buf.resize(buf.size() * 2);
  }
}

bool win32_under_program_files(const std::filesystem::path& exe) {
  std::vector<std::string> folders;
  for (const KNOWNFOLDERID* id : {&FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86, &FOLDERID_ProgramFilesX64}) {
    PWSTR path = nullptr;
    if (::SHGetKnownFolderPath(*id, 0, nullptr, &path) == S_OK && path) folders.push_back(narrow(path));
    ::CoTaskMemFree(path);
  }
  return windows::under_program_files(narrow(exe.wstring()), folders);
}

}  // namespace hub

namespace desk {

Status run_win32_desk_helper() {
  SK_TRY(Thread watcher, Thread::spawn("watch", watch_desk_in_front));
  watcher.detach();
  using DpiContext = BOOL(WINAPI*)(HANDLE);
  if (HMODULE user = ::GetModuleHandleW(L"user32.dll")) {
    void* found = reinterpret_cast<void*>(::GetProcAddress(user, "SetProcessDpiAwarenessContext"));
    if (auto set = reinterpret_cast<DpiContext>(found)) {
      (void)set(reinterpret_cast<HANDLE>(-4));  // per monitor, version 2
    }
  }
  Win32DeskFacts facts;
  SendInputInjector injector;
  HandleSource input(::GetStdHandle(STD_INPUT_HANDLE), false);
  return run_input_loop(input, facts, injector);
}

}  // namespace desk

}  // namespace sk
