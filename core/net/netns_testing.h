#pragma once
// For tests that need addresses that are not this machine's own: the test binary runs itself
// again inside a network namespace of its own (`unshare -n`), and there a server runs in a
// second namespace joined to the first by a veth pair. Nothing leaves those namespaces; both go
// when their processes end.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace sk::net::testing {

inline constexpr const char* kInnerVariable = "SK_NETNS_INNER";

inline bool inside_own_namespace() { return std::getenv(kInnerVariable) != nullptr; }

struct Rerun {
  bool skipped = false;
  int status = -1;
  std::string why;
};

// Runs the tests matching `filter` of this binary again under `unshare` with `options`, where
// inside_own_namespace() is true; skipped where `unshare` cannot make the namespaces (`kinds`
// names them in the reason).
inline Rerun rerun_unshared(const std::string& filter, const std::vector<std::string>& options,
                            const std::string& kinds) {
  std::string probe = "unshare";
  for (const auto& o : options) probe += " " + o;
  if (std::system((probe + " true >/dev/null 2>&1").c_str()) != 0)
    return {true, -1, fmt::format("{} cannot be made here ({} failed)", kinds, probe)};
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {true, -1, "the test binary cannot be found"};
  exe[n] = 0;
  std::string filter_arg = "--gtest_filter=" + filter;
  std::vector<std::string> args = {"unshare"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"--", exe, filter_arg});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kInnerVariable) + "=1");
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "unshare", nullptr, nullptr, argv.data(), envp.data()) != 0)
    return {true, -1, "unshare could not be started"};
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return {false, -1, "the run in its own namespace was lost"};
  if (!WIFEXITED(status)) return {false, -1, "the run in its own namespace was killed"};
  return {false, WEXITSTATUS(status), "the run in its own namespace failed (its output is above)"};
}

// In a network namespace of its own (`unshare -n`); skipped also where `ip` is missing.
inline Rerun rerun_in_own_namespace(const std::string& filter) {
  if (std::system("ip -V >/dev/null 2>&1") != 0) return {true, -1, "the ip command (iproute2) is missing"};
  return rerun_unshared(filter, {"-n"}, "network namespaces");
}

// In a mount namespace of its own, whose mounts reach no other: this machine's network.
inline Rerun rerun_in_own_mount_namespace(const std::string& filter) {
  return rerun_unshared(filter, {"-m", "--propagation", "private"}, "mount namespaces");
}

// A TCP server at `server` in a namespace of its own, reached from this namespace through a
// veth pair whose near end is `near`. Echo mode sends back what arrives; HTTP mode answers every
// request with "hello", or with `size` bytes of `fill` when given, and closes.
class EchoNamespace {
 public:
  enum class Mode { Echo, Http };
  using Fill = char (*)(std::size_t);
  EchoNamespace(std::string near, std::string server, std::uint16_t port, Mode mode = Mode::Echo,
                Fill fill = nullptr, std::size_t size = 0) {
    int up[2], go[2];
    if (::pipe(up) != 0 || ::pipe(go) != 0) {
      why_ = "no pipes";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(go[1]);
      serve(up[1], go[0], server, port, mode, fill, size);
    }
    ::close(up[1]);
    ::close(go[0]);
    char c = 0;
    if (pid_ < 0 || !read_within(up[0], c, 5000) || c != 'n') {
      why_ = "the server's namespace could not be made";
    } else if (!sh(fmt::format("ip link set lo up && ip link add veth0 type veth peer name veth1 netns {} && "
                               "ip addr add {}/24 dev veth0 && ip link set veth0 up",
                               pid_, near))) {
      why_ = "the veth pair could not be made";
    } else if (::write(go[1], "g", 1) != 1 || !read_within(up[0], c, 10000) || c != 'l') {
      why_ = "the server did not start";
    } else {
      ready_ = true;
    }
    ::close(up[0]);
    ::close(go[1]);
  }
  ~EchoNamespace() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  EchoNamespace(const EchoNamespace&) = delete;
  EchoNamespace& operator=(const EchoNamespace&) = delete;
  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }

 private:
  static bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }
  static bool read_within(int fd, char& c, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 && ::read(fd, &c, 1) == 1;
  }
  // The child: plain system calls only, one connection at a time.
  static bool write_all(int s, const char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(s, p, n);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
  [[noreturn]] static void serve(int up, int go, const std::string& server, std::uint16_t port, Mode mode, Fill fill,
                                 std::size_t size) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(2);
    char c = 'n';
    if (::write(up, &c, 1) != 1 || ::read(go, &c, 1) != 1) ::_exit(3);
    if (!sh(fmt::format("ip link set lo up && ip addr add {}/24 dev veth1 && ip link set veth1 up", server)))
      ::_exit(4);
    const int l = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, server.c_str(), &a.sin_addr);
    // The address may take a moment to become usable.
    for (int i = 0; ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0; ++i) {
      if (i > 200) ::_exit(5);
      ::usleep(10'000);
    }
    if (::listen(l, 16) != 0) ::_exit(6);
    c = 'l';
    if (::write(up, &c, 1) != 1) ::_exit(7);
    for (;;) {
      const int s = ::accept(l, nullptr, nullptr);
      if (s < 0) continue;
      char buf[65536];
      std::string seen;
      for (;;) {
        const ssize_t n = ::read(s, buf, sizeof buf);
        if (n <= 0) break;
        if (mode == Mode::Echo) {
          (void)write_all(s, buf, static_cast<std::size_t>(n));
          continue;
        }
        seen.append(buf, static_cast<std::size_t>(n));
        if (seen.find("\r\n\r\n") != std::string::npos) {
          if (!fill) {
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
            (void)write_all(s, answer.data(), answer.size());
            break;
          }
          const std::string head =
              fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", size);
          bool ok = write_all(s, head.data(), head.size());
          for (std::size_t at = 0; ok && at < size;) {
            const std::size_t n = std::min(sizeof buf, size - at);
            for (std::size_t i = 0; i < n; ++i) buf[i] = fill(at + i);
            ok = write_all(s, buf, n);
            at += n;
          }
          break;
        }
      }
      ::close(s);
    }
  }

  pid_t pid_ = -1;
  bool ready_ = false;
  std::string why_;
};


// A second network namespace held by a child process that only waits, for tests that put
// their own peer there: commands run inside it through nsenter, and a thread of the test can
// enter it to open sockets that then stay there. It goes with the child.
class PeerNamespace {
 public:
  PeerNamespace() {
    int up[2];
    if (::pipe(up) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // goes with the test, however it ends
      const char c = ::unshare(CLONE_NEWNET) == 0 ? 'n' : 'x';
      if (::write(up[1], &c, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(up[1]);
    char c = 0;
    pollfd p{up[0], POLLIN, 0};
    ready_ = pid_ > 0 && ::poll(&p, 1, 5000) == 1 && ::read(up[0], &c, 1) == 1 && c == 'n' && run("ip link set lo up");
    ::close(up[0]);
  }
  ~PeerNamespace() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PeerNamespace(const PeerNamespace&) = delete;
  PeerNamespace& operator=(const PeerNamespace&) = delete;

  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  // Runs a shell command inside the namespace; whether it succeeded.
  bool run(const std::string& cmd) const {
    return std::system(fmt::format("nsenter -t {} -n sh -c '{}'", pid_, cmd).c_str()) == 0;
  }
  // A veth pair: `near` here with `near_addr`, `far` inside with `far_addr` (both "a.b.c.d/len").
  bool join(const std::string& near, const std::string& near_addr, const std::string& far,
            const std::string& far_addr) const {
    return std::system(fmt::format("ip link add {0} type veth peer name {1} netns {2} && ip addr add {3} dev {0} && "
                                   "ip link set {0} up",
                                   near, far, pid_, near_addr)
                           .c_str()) == 0 &&
           run(fmt::format("ip addr add {} dev {} && ip link set {} up", far_addr, far, far));
  }
  // Moves the calling thread into the namespace; sockets it opens belong there for good.
  bool enter_on_this_thread() const {
    const int fd = ::open(fmt::format("/proc/{}/ns/net", pid_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace sk::net::testing
