#include "platform/windows/link/pipe_win32.h"

#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace sk::windows {
namespace {

std::string fresh_name() {
  static std::atomic<int> n{0};
  return fmt::format("\\\\.\\pipe\\skerrivale-pipe-test-{}-{}", ::GetCurrentProcessId(), n++);
}

std::string this_sid() {
  auto user = token_user_of_process(::GetCurrentProcess());
  EXPECT_TRUE(user.ok());
  auto text = write_sid(user->sid());
  EXPECT_TRUE(text.ok());
  return text.value_or("");
}

// A server instance of this account's and a client on it, both as streams.
struct Ends {
  std::string name = fresh_name();
  std::optional<OverlappedStream> server, client;
  Ends() {
    auto made = create_pipe_instance(name, pipe_descriptor(this_sid(), false), true);
    EXPECT_TRUE(made.ok()) << made.error().to_string();
    auto s = OverlappedStream::over(std::move(*made));
    server.emplace(std::move(*s));
    PipeOpened opened = open_pipe(name, PipeAccess::ReadAndWriteData);
    EXPECT_TRUE(opened.handle.valid()) << opened.error;
    auto c = OverlappedStream::over(std::move(opened.handle));
    client.emplace(std::move(*c));
    auto in = server->accept_or_wake();
    EXPECT_TRUE(in.ok() && *in);
  }
};

TEST(Pipe, BytesGoBothWaysAndAWakeLosesNothing) {
  Ends e;
  ASSERT_TRUE(e.client->write_all("hello\n").ok());
  auto got = e.server->read_or_wake();
  ASSERT_TRUE(got.ok() && got->has_value());
  EXPECT_EQ(**got, "hello\n");
  ASSERT_TRUE(e.server->write_all("back").ok());
  auto back = e.client->read_or_wake();
  ASSERT_TRUE(back.ok() && back->has_value());
  EXPECT_EQ(**back, "back");

  // A wake ends a read with nothing in it; what comes after is read next time.
  Ends f;
  f.server->wake();
  auto woken = f.server->read_or_wake();
  ASSERT_TRUE(woken.ok());
  EXPECT_FALSE(woken->has_value());
  std::thread later([&] { EXPECT_TRUE(f.client->write_all("after").ok()); });
  std::string all;
  while (all.size() < 5) {
    auto more = f.server->read_or_wake();
    ASSERT_TRUE(more.ok() && more->has_value());
    all += **more;
  }
  later.join();
  EXPECT_EQ(all, "after");

  // A read in flight when woken keeps its bytes for the next call.
  f.server->wake();
  (void)f.server->read_or_wake();  // starts a read, then sees the wake
  ASSERT_TRUE(f.client->write_all("kept").ok());
  auto kept = f.server->read_or_wake();
  ASSERT_TRUE(kept.ok() && kept->has_value());
  EXPECT_EQ(**kept, "kept");
}

// The service's reads: with a limit, a wait ends empty when nothing came, the read it left in
// flight takes what comes next, and a wake from another thread ends a wait without a limit.
TEST(Pipe, AReadWithALimitTimesOutAndKeepsItsRead) {
  using Got = OverlappedStream::Got;
  Ends e;
  auto r = e.server->read_within(std::chrono::milliseconds(0));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->got, Got::TimedOut);
  r = e.server->read_within(std::chrono::milliseconds(20));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->got, Got::TimedOut);
  ASSERT_TRUE(e.client->write_all("{\"send_sas\":null}\n").ok());
  r = e.server->read_within(std::chrono::milliseconds(10000));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->got, Got::Bytes);
  EXPECT_EQ(r->bytes, "{\"send_sas\":null}\n");
  std::thread waker([&] { e.server->wake(); });
  r = e.server->read_within(std::nullopt);
  waker.join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->got, Got::Woken);
  e.client.reset();
  r = e.server->read_within(std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->got, Got::End);
}

TEST(Pipe, ClosingTheClientEndsTheServersRead) {
  Ends e;
  std::thread closer([&] { e.client.reset(); });
  auto got = e.server->read_or_wake();
  closer.join();
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, "") << "the end of the pipe";
}

TEST(Pipe, AServerWaitingForAClientCanBeWoken) {
  const std::string name = fresh_name();
  auto made = create_pipe_instance(name, pipe_descriptor(this_sid(), false), true);
  ASSERT_TRUE(made.ok());
  auto s = OverlappedStream::over(std::move(*made));
  ASSERT_TRUE(s.ok());
  s->wake();
  auto in = s->accept_or_wake();
  ASSERT_TRUE(in.ok()) << in.error().to_string();
  EXPECT_FALSE(*in);
}

// The instance's list admits this account alone, with no inherited entries.
TEST(Pipe, AnInstanceAdmitsOnlyThisAccount) {
  auto made = create_pipe_instance(fresh_name(), pipe_descriptor(this_sid(), false), true);
  ASSERT_TRUE(made.ok());
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(::GetSecurityInfo(made->get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(::GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  auto user = token_user_of_process(::GetCurrentProcess());
  EXPECT_TRUE(same_sid(&allowed->SidStart, user->sid()));
  ::LocalFree(sd);
}

TEST(Pipe, InstancesAndTheirPeers) {
  const std::string sid = this_sid();
  EXPECT_TRUE(sid.starts_with("S-1-")) << sid;
  const std::string name = fresh_name();
  auto first = create_pipe_instance(name, pipe_descriptor(sid, false), true);
  ASSERT_TRUE(first.ok());
  auto again = create_pipe_instance(name, pipe_descriptor(sid, false), true);
  ASSERT_FALSE(again.ok()) << "the first instance's flag finds the name in use";
  EXPECT_TRUE(again.error().to_string().starts_with("listening on " + name + ": ")) << again.error().to_string();
  EXPECT_TRUE(create_pipe_instance(name, pipe_descriptor(sid, false), false).ok());

  auto junk = create_pipe_instance(fresh_name(), "not a descriptor", false);
  ASSERT_FALSE(junk.ok());
  EXPECT_TRUE(junk.error().to_string().starts_with("building the descriptor not a descriptor: "))
      << junk.error().to_string();

  PipeOpened none = open_pipe(fresh_name(), PipeAccess::ReadWrite);
  EXPECT_FALSE(none.handle.valid());
  EXPECT_EQ(none.error, kErrorFileNotFound);

  PipeOpened client = open_pipe(name, PipeAccess::ReadWrite);
  ASSERT_TRUE(client.handle.valid());
  auto server_pid = pipe_server_pid(client.handle.get());
  ASSERT_TRUE(server_pid.ok()) << server_pid.error().to_string();
  EXPECT_EQ(*server_pid, ::GetCurrentProcessId());
  auto client_pid = pipe_client_pid(first->get());
  ASSERT_TRUE(client_pid.ok()) << client_pid.error().to_string();
  EXPECT_EQ(*client_pid, ::GetCurrentProcessId());
  auto as_system = process_runs_as_system(::GetCurrentProcessId());
  ASSERT_TRUE(as_system.ok()) << as_system.error().to_string();
  EXPECT_FALSE(*as_system);
  auto no_process = process_runs_as_system(0xFFFFFFF0u);
  ASSERT_FALSE(no_process.ok());
  EXPECT_TRUE(no_process.error().to_string().starts_with("opening process 4294967280: "));
}

}  // namespace
}  // namespace sk::windows
