#include "platform/pipe/transport.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <gtest/gtest.h>

#include "app/ipc/frame.h"
#include "app/ipc/hello.h"
#include "app/ipc/testing.h"
#include "core/base/log.h"
#include "platform/windows/link/pipe_win32.h"

namespace sk::ipc::transport {
namespace {

using sk::ipc::testing::Pair;
using sk::ipc::testing::unique_pipe_name;

TEST(PipeTransport, TheDefaultNameAndDescriptorAreThisAccounts) {
  const std::string name = core_pipe_name();
  ASSERT_TRUE(name.starts_with(kCorePipePrefix)) << name;
  const std::string sid = name.substr(kCorePipePrefix.size());
  EXPECT_TRUE(sid.starts_with("S-1-")) << sid;
  EXPECT_EQ(windows::pipe_descriptor(sid, false), "D:P(A;;GA;;;" + sid + ")");
  EXPECT_EQ(windows::pipe_descriptor(sid, true), "D:P(A;;GA;;;" + sid + ")S:(ML;;NW;;;HI)");
}

TEST(PipeTransport, ServerAndClientExchangeFramesAndTheNextWindowGetsIn) {
  Pair p;
  std::string kind(1, '\0');
  ASSERT_TRUE(p.run(write_ipc_frame(p.b, {own_hello_text()})).ok());
  ASSERT_TRUE(p.run(write_ipc_frame(p.a, {kind, "{\"view\":1}"})).ok());
  auto at_core = p.run(read_ipc_frame(p.a));
  auto at_window = p.run(read_ipc_frame(p.b));
  ASSERT_TRUE(at_core.ok() && at_core->has_value());
  ASSERT_TRUE(at_window.ok() && at_window->has_value());
  EXPECT_EQ(**at_core, own_hello_text());
  EXPECT_EQ(**at_window, std::string("\0{\"view\":1}", 11));

  // Two windows, one after the other, each on an instance of its own.
  Pair runner;
  const std::string name = unique_pipe_name();
  auto l = core_pipe_security(runner.io.get_executor(), name);
  ASSERT_TRUE(l.ok()) << l.error().to_string();
  for (int i = 0; i < 2; ++i) {
    auto window = connect_core_socket(runner.io.get_executor(), name);
    ASSERT_TRUE(window.ok()) << i << ": " << window.error().to_string();
    auto core = runner.run(accept_window(**l));
    ASSERT_TRUE(core.ok()) << core.error().to_string();
    ASSERT_TRUE(runner.run(write_ipc_frame(*core, {"\x02" "n\n"})).ok());
    auto got = runner.run(read_ipc_frame(*window));
    ASSERT_TRUE(got.ok() && got->has_value());
    EXPECT_EQ(**got, "\x02" "n\n");
  }
}

TEST(PipeTransport, ASecondServerOnTheNameIsRefused) {
  asio::io_context io;
  const std::string name = unique_pipe_name();
  auto first = core_pipe_security(io.get_executor(), name);
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  auto second = core_pipe_security(io.get_executor(), name);
  ASSERT_FALSE(second.ok());
  const std::string taken = "the core's pipe " + name +
                            " is taken: by another core of this account's with a configuration directory of its own, "
                            "or by another account that made a pipe of that name first: listening on " + name + ": ";
  EXPECT_TRUE(second.error().to_string().starts_with(taken)) << second.error().to_string();

  // Any failure of the first instance is told the same way.
  auto bad = core_pipe_security(io.get_executor(), "not a pipe path");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().to_string().starts_with("the core's pipe not a pipe path is taken: ")) << bad.error().to_string();

  // Once the first core is gone, the name is free again.
  first->reset();
  EXPECT_TRUE(core_pipe_security(io.get_executor(), name).ok());
}

TEST(PipeTransport, ClosingOneEndEndsTheOthersRead) {
  for (bool window_closes : {true, false}) {
    Pair p;
    Socket& reader = window_closes ? p.a : p.b;
    Socket& closer = window_closes ? p.b : p.a;
    std::optional<FrameRead> got;
    asio::co_spawn(p.io, [](Socket& s, std::optional<FrameRead>& out) -> asio::awaitable<void> {
      out.emplace(co_await read_ipc_frame(s));
    }(reader, got), asio::detached);
    p.io.poll();
    ASSERT_FALSE(got.has_value()) << "nothing was sent yet";
    closer.close();
    p.io.restart();
    while (!got) p.io.run_one();
    ASSERT_TRUE(got->ok()) << got->error().to_string();
    EXPECT_FALSE(got->value().has_value()) << "a clean end";
  }

  // A read nobody answers ends when this side closes its end.
  Pair p;
  std::optional<FrameRead> got;
  asio::co_spawn(p.io, [](Socket& s, std::optional<FrameRead>& out) -> asio::awaitable<void> {
    out.emplace(co_await read_ipc_frame(s));
  }(p.a, got), asio::detached);
  p.io.poll();
  p.a.close();
  p.io.restart();
  while (!got) p.io.run_one();
  EXPECT_TRUE(!got->ok() || !got->value().has_value()) << "ended, with no frame";
}

TEST(PipeTransport, AWaitForAWindowCanBeCancelledAndEndingBothWaysEndsTheReads) {
  // The wait is pending once poll has nothing more to do; the cancel must end it.
  Pair runner;
  const std::string name = unique_pipe_name();
  auto l = core_pipe_security(runner.io.get_executor(), name);
  ASSERT_TRUE(l.ok()) << l.error().to_string();
  std::optional<Result<Socket>> accepted;
  asio::cancellation_signal cancel;
  asio::co_spawn(runner.io, [](CorePipeListener& l, std::optional<Result<Socket>>& out) -> asio::awaitable<void> {
    out.emplace(co_await accept_window(l));
  }(**l, accepted), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  runner.io.restart();
  runner.io.poll();
  ASSERT_FALSE(accepted.has_value()) << "no window came";
  cancel.emit(asio::cancellation_type::terminal);
  while (!accepted) runner.io.run_one();
  EXPECT_FALSE(accepted->ok());

  // The core ends both ways: the window reads a clean end, the core's own read ends too.
  Pair p;
  std::optional<FrameRead> at_window;
  std::optional<FrameRead> at_core;
  auto read_into = [](Socket& s, std::optional<FrameRead>& out) -> asio::awaitable<void> {
    out.emplace(co_await read_ipc_frame(s));
  };
  asio::co_spawn(p.io, read_into(p.b, at_window), asio::detached);
  asio::co_spawn(p.io, read_into(p.a, at_core), asio::detached);
  p.io.restart();
  p.io.poll();
  ASSERT_FALSE(at_window || at_core) << "nothing was sent yet";
  end_both_ways(p.a);
  while (!at_window || !at_core) p.io.run_one();
  ASSERT_TRUE(at_window->ok()) << at_window->error().to_string();
  EXPECT_FALSE(at_window->value().has_value()) << "a clean end";
  EXPECT_TRUE(!at_core->ok() || !at_core->value().has_value()) << "ended, with no frame";
}

TEST(PipeTransport, AWindowChecksWhoServesThePipe) {
  asio::io_context io;
  const std::string name = unique_pipe_name();
  auto missing = connect_core_socket(io.get_executor(), name);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().to_string().starts_with("connecting to " + name + ": "));
  EXPECT_TRUE(missing.error().to_string().ends_with("(os error 2)")) << missing.error().to_string();

  auto l = core_pipe_security(io.get_executor(), name);
  ASSERT_TRUE(l.ok());
  ConnectOptions other;
  other.expect_sid = "S-1-5-21-1-2-3-4242";
  auto refused = connect_core_socket(io.get_executor(), name, other);
  ASSERT_FALSE(refused.ok());
  const std::string sid = core_pipe_name().substr(kCorePipePrefix.size());
  EXPECT_EQ(refused.error().to_string(),
            fmt::format("connecting to {}: the pipe is served by process {}, which runs as {} rather than as this "
                        "account: another account made a pipe of this name first, and nothing is sent to it",
                        name, ::GetCurrentProcessId(), sid));
}

}  // namespace
}  // namespace sk::ipc::transport
