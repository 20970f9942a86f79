// The service's pipe adapter over a real named pipe, this process at both ends.

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "service/src/pipe/client.h"
#include "service/src/win32.h"

namespace sk::hub {
namespace {

// A name of this process's own, so that runs side by side never meet.
std::string own_pipe_name() {
  static const std::string name = [] {
    std::string n = fmt::format(R"(\\.\pipe\skerrivale-service-test-{})", ::GetCurrentProcessId());
    ::_putenv_s("SKERRIVALE_SERVICE_PIPE", n.c_str());
    return n;
  }();
  return name;
}

HANDLE open_client() {
  const std::string narrow = own_pipe_name();
  const std::wstring name(narrow.begin(), narrow.end());
  return ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
}

struct Connected {
  std::unique_ptr<PipeListener> listener;
  std::unique_ptr<PipeClient> server_end;
  HANDLE client = INVALID_HANDLE_VALUE;
  ~Connected() {
    if (client != INVALID_HANDLE_VALUE) ::CloseHandle(client);
  }
};

void connect(Connected& c) {
  own_pipe_name();
  auto listening = listen_on_pipe();
  ASSERT_TRUE(listening) << listening.error().to_string();
  c.listener = std::move(*listening);
  Result<std::unique_ptr<PipeClient>> accepted = Error("not yet");
  std::thread accepting([&] { accepted = c.listener->accept(); });
  c.client = open_client();
  accepting.join();
  ASSERT_NE(c.client, INVALID_HANDLE_VALUE) << ::GetLastError();
  ASSERT_TRUE(accepted) << accepted.error().to_string();
  c.server_end = std::move(*accepted);
}

TEST(ServicePipeWin32, TheClientIsKnownAndItsBytesSurviveWakesAndTimeOuts) {
  Connected c;
  ASSERT_NO_FATAL_FAILURE(connect(c));
  PipeClient& s = *c.server_end;

  auto pid = s.process_id();
  ASSERT_TRUE(pid);
  EXPECT_EQ(*pid, ::GetCurrentProcessId());
  ASSERT_TRUE(s.open_process());
  EXPECT_TRUE(s.still_running());
  wchar_t own[1024];
  const DWORD n = ::GetModuleFileNameW(nullptr, own, 1024);
  auto image = s.image_path();
  ASSERT_TRUE(image) << image.error().to_string();
  EXPECT_TRUE(same_path(*image, std::filesystem::path(std::wstring(own, n))));
  DWORD session = 0;
  ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &session));
  auto got_session = s.session();
  ASSERT_TRUE(got_session) << got_session.error().to_string();
  EXPECT_EQ(*got_session, session);
  EXPECT_TRUE(s.elevated());

  // Nothing sent yet: a wait of no time ends empty, and a wake made before a wait ends it.
  auto r = s.read(Duration::zero());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->got, PipeClient::Got::TimedOut);
  s.wake();
  r = s.read(std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->got, PipeClient::Got::Woken);

  // The read left waiting above still takes what comes next.
  DWORD done = 0;
  ASSERT_TRUE(::WriteFile(c.client, "{\"send_sas\":null}\n", 18, &done, nullptr));
  r = s.read(std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->got, PipeClient::Got::Bytes);
  EXPECT_EQ(r->bytes, "{\"send_sas\":null}\n");

  ASSERT_TRUE(s.write_all("{\"refused\":\"stranger\"}\n"));
  char buf[64];
  ASSERT_TRUE(::ReadFile(c.client, buf, sizeof buf, &done, nullptr));
  EXPECT_EQ(std::string(buf, done), "{\"refused\":\"stranger\"}\n");

  ::CloseHandle(std::exchange(c.client, INVALID_HANDLE_VALUE));
  r = s.read(std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->got, PipeClient::Got::End);
}

TEST(ServicePipeWin32, AClosedListenerEndsItsWaitingAccept) {
  own_pipe_name();
  auto listening = listen_on_pipe();
  ASSERT_TRUE(listening) << listening.error().to_string();
  std::thread closer([&] { (*listening)->close(); });
  auto accepted = (*listening)->accept();
  closer.join();
  ASSERT_FALSE(accepted);
  EXPECT_EQ(accepted.error().to_string(), "the pipe was closed");
}

}  // namespace
}  // namespace sk::hub

namespace sk::hub {
namespace {

TEST(ServicePipeWin32, AFirstInstanceIsNeverShared) {
  own_pipe_name();
  auto first = listen_on_pipe();
  ASSERT_TRUE(first) << first.error().to_string();
  auto second = listen_on_pipe();
  if (second && running_under_wine()) GTEST_SKIP() << "wine does not enforce FILE_FLAG_FIRST_PIPE_INSTANCE";
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string().rfind("listening on " + own_pipe_name() + ": ", 0), 0u)
      << second.error().to_string();
}

}  // namespace
}  // namespace sk::hub
