#include <windows.h>

#include <algorithm>

#include "core/base/log.h"
#include "platform/windows/shell/user_command.h"
#include "platform/windows/base/win32_text.h"

namespace sk::windows {

namespace {

constexpr std::string_view kTarget = "skerrivale::runtime";

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE x) : h(x == INVALID_HANDLE_VALUE ? nullptr : x) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) CloseHandle(h);
  }
};

// cmd.exe from the system folder, never from the current folder or the search path.
Result<std::string> cmd_path() {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return last_error("finding the system folder");
  return utf8_of(std::wstring_view(dir, n)) + "\\cmd.exe";
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return out;
  for (const wchar_t* p = block; *p;) {
    const std::wstring_view entry(p);
    out.push_back(utf8_of(entry));
    p += entry.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return out;
}

// A copy of one of our standard handles that the child may inherit; none when we have none.
Handle inheritable(HANDLE ours) {
  if (!ours || ours == INVALID_HANDLE_VALUE) return Handle();
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return Handle();
  }
  return Handle(copy);
}

// Starts the command; the child inherits the three standard handles and nothing else.
Result<PROCESS_INFORMATION> start(const UserCommand& c) {
  auto program = cmd_path();
  if (!program) return std::move(program).error();
  std::u16string line16 = command_line_for(*program, c.line);
  std::wstring line(line16.begin(), line16.end());
  const std::u16string env16 = environment_block(current_environment(), c.vars);
  std::wstring env(env16.begin(), env16.end());
  const std::wstring app = wide_of(*program);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  Handle out = inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
  Handle err = inheritable(GetStdHandle(STD_ERROR_HANDLE));
  std::vector<HANDLE> pass;
  for (HANDLE h : {in.h, out.h, err.h}) {
    if (h && std::find(pass.begin(), pass.end(), h) == pass.end()) pass.push_back(h);
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.h;
  si.StartupInfo.hStdOutput = out.h;
  si.StartupInfo.hStdError = err.h;
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attrs(attr_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
  const bool have_list = !pass.empty() && InitializeProcThreadAttributeList(list, 1, 0, &attr_size) &&
                         UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, pass.data(),
                                                   pass.size() * sizeof(HANDLE), nullptr, nullptr);
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  if (have_list) {
    si.lpAttributeList = list;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION pi{};
  // Without the list the child would inherit every inheritable handle: give it none then.
  const BOOL ok = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, have_list ? TRUE : FALSE, flags,
                                 env.data(), nullptr, &si.StartupInfo, &pi);
  const DWORD failure = ok ? 0 : GetLastError();
  if (have_list) DeleteProcThreadAttributeList(list);
  if (!ok) return Error(system_message(failure));
  return pi;
}

}  // namespace

std::optional<std::uint32_t> run_user_command(const UserCommand& c) {
  auto started = start(c);
  if (!started) {
    log::warn(kTarget, "{} command could not be started: {}", c.event, started.error());
    return std::nullopt;
  }
  Handle process(started->hProcess), thread(started->hThread);
  log::info(kTarget, "{} command started for {} ({})", c.event, c.peer, c.role);
  DWORD code = 0;
  if (WaitForSingleObject(process.h, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.h, &code)) {
    log::warn(kTarget, "{} command could not be waited for: {}", c.event, system_message(GetLastError()));
    return std::nullopt;
  }
  if (code != 0) log::warn(kTarget, "{} command ended with {}", c.event, exit_code_text(code));
  return code;
}

}  // namespace sk::windows
