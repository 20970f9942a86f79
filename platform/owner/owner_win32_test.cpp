// The Windows calls behind the owner answer, on real loopback sockets and processes.

#include "platform/owner/owner.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <aclapi.h>

#include <vector>

#include <gtest/gtest.h>

namespace sk::platform {
namespace {

using Tcp = asio::ip::tcp;

// The owning process the system's table gives a local IPv4 port's connection; 0 when it names none.
DWORD table_pid_of(std::uint16_t local_port) {
  DWORD size = 0;
  ::GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  std::vector<std::uint8_t> buf(size + 4096);
  size = static_cast<DWORD>(buf.size());
  if (::GetExtendedTcpTable(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0) != NO_ERROR) return 0;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i)
    if (::ntohs(static_cast<u_short>(table->table[i].dwLocalPort)) == local_port) return table->table[i].dwOwningPid;
  return 0;
}

TEST(SessionUserOfPortWindows, OurOwnConnectionAndOneThatIsNotThere) {
  asio::io_context io;
  Tcp::acceptor acceptor{io, Tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  Tcp::socket client(io), served(io);
  client.connect(acceptor.local_endpoint());
  acceptor.accept(served);
  const auto own = session_user_of_port(served.remote_endpoint(), served.local_endpoint()).kind;
  // No such connection: unknown, which is never taken as allowed.
  EXPECT_EQ(session_user_of_port({asio::ip::address_v4::loopback(), 1}, served.local_endpoint()).kind,
            PortOwner::Kind::Unknown);
  if (table_pid_of(client.local_endpoint().port()) == 0) {
    EXPECT_EQ(own, PortOwner::Kind::Unknown) << "a row naming no process is never taken as ours";
    GTEST_SKIP() << "this system's TCP table names no owning process (wine gives pid 0)";
  }
  EXPECT_EQ(own, PortOwner::Kind::SameUser);
}

TEST(ProcessOwnerWindows, ThisProcessIsNotTheSystemAndNoProcessIsAnError) {
  auto mine = process_owner(::GetCurrentProcessId());
  ASSERT_TRUE(mine.ok()) << mine.error().to_string();
  EXPECT_FALSE(*mine) << "tests run as a person's account";
  for (long long pid : {-5LL, 0LL, 0x1'0000'0001LL}) {
    auto gone = process_owner(pid);
    ASSERT_FALSE(gone.ok()) << pid;
    EXPECT_TRUE(gone.error().to_string().starts_with(fmt::format("could not open process {} (error ", pid)))
        << gone.error().to_string();
  }
}

// A process of our own whose token we have closed to everyone: the process opens, its token does not.
TEST(ProcessOwnerWindows, ATokenThatWillNotOpenIsSaidSo) {
  wchar_t self[MAX_PATH];
  ASSERT_NE(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(::CreateProcessW(self, nullptr, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &start,
                               &child))
      << ::GetLastError();
  struct Ends {
    PROCESS_INFORMATION& p;
    ~Ends() {
      ::TerminateProcess(p.hProcess, 0);
      ::WaitForSingleObject(p.hProcess, 5000);
      ::CloseHandle(p.hThread);
      ::CloseHandle(p.hProcess);
    }
  } ends{child};
  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(child.hProcess, WRITE_DAC, &token)) << ::GetLastError();
  ACL nobody{};  // no entry grants anything
  ASSERT_TRUE(::InitializeAcl(&nobody, sizeof nobody, ACL_REVISION));
  const DWORD set =
      ::SetSecurityInfo(token, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &nobody, nullptr);
  ::CloseHandle(token);
  ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE probe = nullptr;
  if (::OpenProcessToken(child.hProcess, TOKEN_QUERY, &probe)) {
    ::CloseHandle(probe);
    GTEST_SKIP() << "this system opens a token whatever its access list says";
  }
  auto owner = process_owner(child.dwProcessId);
  ASSERT_FALSE(owner.ok());
  EXPECT_EQ(owner.error().to_string(), "could not open its token (error 5)");
}

}  // namespace
}  // namespace sk::platform
