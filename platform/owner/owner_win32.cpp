// The Windows half: the owning process from the TCP tables, its session from the
// process list, the session's account from WTS; the rules are in tables.cpp.

#include "platform/owner/owner.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <winternl.h>
#include <wtsapi32.h>

#include <cstddef>
#include <vector>

#include "platform/owner/tables.h"
#include "core/sys/user_win32.h"
#include "core/sys/wide.h"

namespace sk::platform {

namespace {

constexpr ULONG kSystemProcessInformation = 5;

struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h) ::CloseHandle(h);
  }
};

std::optional<std::string> wts_text(DWORD session, WTS_INFO_CLASS what) {
  LPWSTR text = nullptr;
  DWORD bytes = 0;
  if (!::WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, what, &text, &bytes) || !text)
    return std::nullopt;
  std::u16string units;
  for (const wchar_t* p = text; *p; ++p) units.push_back(static_cast<char16_t>(*p));
  ::WTSFreeMemory(text);
  return windows::from_wide(units);
}

OwnerCalls system_calls() {
  OwnerCalls calls;
  calls.tcp_table = [](bool v6, std::uint8_t* buffer, std::uint32_t& size) {
    DWORD n = size;
    const DWORD code = ::GetExtendedTcpTable(buffer, &n, FALSE, v6 ? AF_INET6 : AF_INET,
                                             TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    size = n;
    return static_cast<std::uint32_t>(code);
  };
  calls.process_list = [](std::span<std::uint8_t> buffer, std::uint32_t& needed) {
    ULONG n = 0;
    const NTSTATUS status = ::NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(kSystemProcessInformation),
                                                       buffer.data(), static_cast<ULONG>(buffer.size()), &n);
    needed = n;
    return static_cast<std::uint32_t>(status);
  };
  calls.account_of = [](std::uint32_t session) {
    return session_account(wts_text(session, WTSUserName), wts_text(session, WTSDomainName));
  };
  calls.own_pid = ::GetCurrentProcessId();
  calls.layout = {offsetof(SYSTEM_PROCESS_INFORMATION, UniqueProcessId), offsetof(SYSTEM_PROCESS_INFORMATION, SessionId)};
  return calls;
}

}  // namespace

PortOwner session_user_of_port(const asio::ip::tcp::endpoint& program, const asio::ip::tcp::endpoint& proxy) {
  return session_user_of_port(system_calls(), program, proxy);
}

Result<bool> process_owner(long long pid) {
  if (pid <= 0 || pid > 0xFFFFFFFFLL)
    return Error::format("could not open process {} (error {})", pid, ERROR_INVALID_PARAMETER);
  Handle process{::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid))};
  if (!process.h) return Error::format("could not open process {} (error {})", pid, ::GetLastError());
  Handle token;
  if (!::OpenProcessToken(process.h, TOKEN_QUERY, &token.h))
    return Error::format("could not open its token (error {})", ::GetLastError());
  auto user = windows::token_user_of_token(token.h);
  if (!user) return Error("could not read whom it runs as", std::move(user).error());
  return ::IsWellKnownSid(static_cast<PSID>(user->sid()), WinLocalSystemSid) != FALSE;
}

}  // namespace sk::platform
