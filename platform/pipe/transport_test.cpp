/*
 * Runs the listener and the connecting side against each other in one process, over real sockets
 * in temporary folders. Most names are full paths and so skip the environment lookup, which has a
 * test of its own. Connecting needs no accept to be running, because the kernel completes it into
 * the backlog; the tests can therefore connect first and drive the accepting coroutine afterwards.
 * The last test forks a real client under another uid and needs root.
 */
#include "platform/pipe/transport.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/config/files/test_dir.h"

namespace sk::ipc::transport {
namespace {

using sk::testing::TempDir;

// A socket bound at path that nobody listens on, left behind as a dead core leaves it.
void leave_socket(const std::filesystem::path& path, int backlog = -1, int* keep = nullptr) {
  // With the default backlog the socket is bound but does not listen, and closing it leaves its
  // file behind. With keep, the caller gets the open descriptor and must close it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  if (backlog >= 0) {
    ASSERT_EQ(::listen(fd, backlog), 0);
  }
  if (keep) {
    *keep = fd;
  } else {
    ::close(fd);
  }
}

// Turns the accepting coroutine into a blocking call by running the loop until a result is there.
// It waits without limit, so a window that will be accepted has to be connected already or on its
// way.
struct Loop {
  asio::io_context io;
  Result<Socket> accept(CorePipeListener& l) {
    std::optional<Result<Socket>> out;
    // The lambda captures nothing and takes its references as parameters, since a coroutine's
    // frame keeps its parameters but not the lambda object. Both references stay valid because
    // accept does not return before out is filled.
    asio::co_spawn(io, [](CorePipeListener& l, std::optional<Result<Socket>>& out) -> asio::awaitable<void> {
      out.emplace(co_await accept_window(l));
    }(l, out), asio::detached);
    // A loop that ran out of work counts as stopped, and run_one would then return at once without
    // doing anything.
    io.restart();
    while (!out) io.run_one();
    return std::move(*out);
  }
};

TEST(Transport, NamesBecomeSocketPaths) {
  TempDir dir;
  ::setenv("SKERRIVALE_CONFIG_DIR", dir.path().c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  // With no runtime folder set, a plain name lands in the configuration folder, with or without
  // the pipe prefix.
  EXPECT_EQ(*socket_path("sk-a"), dir / "sk-a");
  EXPECT_EQ(*socket_path("\\\\.\\pipe\\sk-a"), dir / "sk-a");
  // A name with a slash comes back as it is, relative or not, and its folder need not exist.
  EXPECT_EQ(*socket_path("/x/y"), "/x/y");
  EXPECT_EQ(*socket_path("rel/y"), "rel/y");

  std::filesystem::create_directory(dir / "run");
  ::chmod((dir / "run").c_str(), 0755);
  ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  EXPECT_EQ(*socket_path("sk-a"), dir / "sk-a") << "a runtime folder others can read is not used";
  ::chmod((dir / "run").c_str(), 0700);
  EXPECT_EQ(*socket_path("sk-a"), dir / "run" / "sk-a");

  EXPECT_FALSE(socket_path("").ok());
  EXPECT_FALSE(socket_path("\\\\.\\pipe\\").ok());
  // The slash and 106 letters make 107 bytes, the longest path allowed; one more letter is
  // refused.
  EXPECT_TRUE(socket_path("/" + std::string(106, 'a')).ok());
  EXPECT_FALSE(socket_path("/" + std::string(107, 'a')).ok());
  EXPECT_EQ(core_pipe_name(), "skerrivale-core-" + std::to_string(::geteuid()));
}

TEST(Transport, ServesOneCoreAName) {
  TempDir dir;
  Loop loop;
  std::string name = (dir / "sk-a").string();
  auto first = core_pipe_security(loop.io.get_executor(), name);
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A flock belongs to the opened file, not to the process, so a second listener collides with the
  // first even inside one process.
  auto second = core_pipe_security(loop.io.get_executor(), name);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().to_string(),
            "the core's pipe " + name +
                " is taken: by another core of this account's with a configuration directory of its own, "
                "or by another account that made a pipe of that name first: listening on " +
                name + ": resource temporarily unavailable");

  // A window connects and is let in.
  auto client = connect_core_socket(loop.io.get_executor(), name);
  ASSERT_TRUE(client.ok()) << client.error().to_string();
  auto served = loop.accept(**first);
  ASSERT_TRUE(served.ok());
  // The two bytes wait in the socket's buffer, so writing and then reading on one thread does not
  // block.
  asio::write(*client, asio::buffer("hi", 2));
  char got[2];
  asio::read(*served, asio::buffer(got));
  EXPECT_EQ(std::string(got, 2), "hi");

  // Destroys the listener, whose destructor removes the socket file.
  first->reset();
  EXPECT_FALSE(std::filesystem::exists(name)) << "the socket goes with its listener";
}

TEST(Transport, TakesOverALeftoverSocketButNoOtherFile) {
  TempDir dir;
  Loop loop;
  // No lock is held for this name, which is what lets the listener remove the socket and bind in
  // its place.
  leave_socket(dir / "dead");
  auto l = core_pipe_security(loop.io.get_executor(), (dir / "dead").string());
  EXPECT_TRUE(l.ok()) << l.error().to_string();

  std::ofstream(dir / "file") << "keep";
  auto f = core_pipe_security(loop.io.get_executor(), (dir / "file").string());
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().to_string(), "the core's pipe " + (dir / "file").string() + " could not be made: " +
                                       (dir / "file").string() + " is there and is not a socket; it is left alone");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "file"));

  auto bad = core_pipe_security(loop.io.get_executor(), "");
  ASSERT_FALSE(bad.ok());
  // The empty name leaves two spaces in the text. message gives the outermost error alone, while
  // to_string gives the whole chain.
  EXPECT_EQ(bad.error().message(), "the core's pipe  could not be made");
}

TEST(Transport, ConnectFailsAtOnceWithoutACore) {
  TempDir dir;
  asio::io_context io;
  auto start = std::chrono::steady_clock::now();
  auto missing = connect_core_socket(io.get_executor(), (dir / "none").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "connecting to " + (dir / "none").string() + ": no such file or directory");
  leave_socket(dir / "deaf");
  auto deaf = connect_core_socket(io.get_executor(), (dir / "deaf").string());
  ASSERT_FALSE(deaf.ok());
  EXPECT_EQ(deaf.error().to_string(), "connecting to " + (dir / "deaf").string() + ": connection refused");
  // Half a second is well under the default 2000 ms of retrying, so passing shows that neither
  // failure was retried.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(Transport, ABusyBacklogIsWaitedFor) {
  TempDir dir;
  asio::io_context io;
  int server = -1;
  // On Linux a backlog of 0 still holds one waiting connection. The filler takes that place, and
  // the next connect gets EAGAIN.
  leave_socket(dir / "busy", 0, &server);
  // Fill the backlog, then let one in a little later.
  int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, (dir / "busy").c_str());
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  // Accepting the filler after 200 ms frees its place. The connect below, trying about every 50
  // ms, should get in soon after, well within its 2000 ms.
  std::thread later([server] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::close(::accept(server, nullptr, nullptr));
  });
  auto c = connect_core_socket(io.get_executor(), (dir / "busy").string());
  // Joined before the checks, since destroying a thread that is still joinable ends the program.
  later.join();
  EXPECT_TRUE(c.ok()) << c.error().to_string();

  // The connection c was not accepted and now fills the backlog itself, so this attempt uses up
  // its 100 ms and fails.
  ConnectOptions quick = default_connect_options();
  quick.busy_for = std::chrono::milliseconds(100);
  auto busy = connect_core_socket(io.get_executor(), (dir / "busy").string(), quick);
  EXPECT_FALSE(busy.ok());
  ::close(filler);
  ::close(server);
}

TEST(Transport, OnlyThisAccountOnEitherSide) {
  TempDir dir;
  Loop loop;
  std::string name = (dir / "sk-o").string();
  auto l = core_pipe_security(loop.io.get_executor(), name);
  ASSERT_TRUE(l.ok());

  // The window checks the core's account.
  ConnectOptions other = default_connect_options();
  // Expecting a uid the core does not have stands in for a core run by another account.
  other.expect_owner = ::geteuid() + 1;
  auto c = connect_core_socket(loop.io.get_executor(), name, other);
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().to_string().find("rather than as this account"), std::string::npos);

  log::Capture logs("warn");
  // The core checks the window's: a fake owner turns this account away.
  (*l)->owner = ::geteuid() + 1;
  // This connects although the core will refuse it: the window checks the core's real uid, which
  // matches, and the changed owner is not looked at until the core accepts.
  auto turned = connect_core_socket(loop.io.get_executor(), name);
  ASSERT_TRUE(turned.ok());
  std::optional<Result<Socket>> served;
  // Loop's accept would hang here, as it waits for a window that is let in and the first ones are
  // refused. The coroutine is started by hand so that the owner can change while it waits.
  asio::co_spawn(loop.io, [](CorePipeListener& l, std::optional<Result<Socket>>& out) -> asio::awaitable<void> {
    out.emplace(co_await accept_window(l));
  }(**l, served), asio::detached);
  // poll runs what is ready and returns without waiting, leaving the coroutine at its next accept
  // with served still empty.
  loop.io.poll();
  EXPECT_FALSE(served.has_value());
  (*l)->owner = ::geteuid();
  auto good = connect_core_socket(loop.io.get_executor(), name);
  ASSERT_TRUE(good.ok());
  while (!served) loop.io.run_one();
  ASSERT_TRUE(served->ok());
  EXPECT_TRUE(logs.contains("a window of another account (uid " + std::to_string(::geteuid()) + ") was turned away"));
  char b;
  std::error_code ec;
  // End of file shows that the core closed the refused connection instead of leaving it open.
  asio::read(*turned, asio::buffer(&b, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

TEST(Transport, APeerOfAnotherUidIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another uid";
  TempDir dir;
  Loop loop;
  std::string name = (dir / "sk-u").string();
  auto l = core_pipe_security(loop.io.get_executor(), name);
  ASSERT_TRUE(l.ok());
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(name.c_str(), 0666);  // past the file mode, so that the uid check is what refuses
  log::Capture logs("warn");
  // The child writes to this pipe once it has connected, and the parent connects after reading
  // that byte. This fixes the order in the backlog, with the foreign window first.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  // The child leaves through _exit on each path, so no destructors run in it; the listener's would
  // remove the socket the parent is still using. Exit codes 3, 4 and 5 tell a failed setuid, a
  // failed connect and a connection that was not closed apart.
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, name.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) ::_exit(4);
    (void)::write(ready[1], "c", 1);
    char b;
    ::_exit(::read(fd, &b, 1) == 0 ? 0 : 5);  // closed on us
  }
  ::close(ready[1]);
  char c;
  // The parent has closed its own write end, so if the child dies early this read returns 0 and
  // the test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  auto good = connect_core_socket(loop.io.get_executor(), name);
  ASSERT_TRUE(good.ok());
  // The other uid's window stands first in the backlog and is turned away.
  auto served = loop.accept(**l);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(served.ok());
  // Code 0 means the child's read returned 0 bytes, so it saw its connection closed.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(logs.contains("a window of another account (uid 65534) was turned away"));
}

}  // namespace
}  // namespace sk::ipc::transport
