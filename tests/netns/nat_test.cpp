// Two computers, each behind a home router of its own that masquerades with nftables, and sk-relay
// between the routers. The test moves itself into a network namespace of its own (the "internet":
// a bridge, the relay), and each router and computer gets one more, held by a child process; the
// computers' endpoints run on threads that enter theirs. Everything goes with the processes,
// whichever way the test ends.
//
//   computer A 10.1.0.2 - 10.1.0.1 router A 203.0.113.1 -+- br0 203.0.113.254 (sk-relay)
//   computer B 10.2.0.2 - 10.2.0.1 router B 203.0.113.2 -+

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include "core/config/identity.h"
#include "core/config/files/test_dir.h"
#include "core/discovery/testing.h"
#include "core/kit/testing.h"
#include "core/quic/test_util.h"
#include "core/view/view.h"

namespace sk::quic {
namespace {

using namespace std::chrono_literals;
using kit::testing::sleep_for;
using kit::testing::until;

constexpr std::size_t MiB = 1024 * 1024;
const char* const kRouterPublic[] = {"", "203.0.113.1", "203.0.113.2"};

// Runs a program with `input` on its standard input and its output thrown away; whether it
// exited 0.
bool run(const std::vector<std::string>& argv, const std::string& input = {}) {
  // Everything the child needs is made before the fork: other threads may hold malloc's lock.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(null);
  ::close(in[0]);
  if (pid > 0 && !input.empty()) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ip(const std::string& args) {
  std::vector<std::string> argv{"ip"};
  for (std::size_t at = 0; at < args.size();) {
    auto end = args.find(' ', at);
    if (end == std::string::npos) end = args.size();
    if (end > at) argv.push_back(args.substr(at, end - at));
    at = end + 1;
  }
  return run(argv);
}

// The same inside the namespace of process `pid`.
bool ip_in(pid_t pid, const std::string& args) {
  return run({"nsenter", "-t", std::to_string(pid), "-n", "sh", "-c", "ip " + args});
}
bool nft_in(pid_t pid, const std::string& rules) {
  return run({"nsenter", "-t", std::to_string(pid), "-n", "nft", "-f", "-"}, rules);
}

// A child that makes a network namespace and sleeps in it until it is killed (or its parent dies).
pid_t hold_namespace() {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(2);
    (void)!::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  const bool ok = pid > 0 && ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  return ok ? pid : -1;
}

// An endpoint's loop on a thread inside the namespace of process `ns`: its sockets are made there.
struct Computer {
  explicit Computer(pid_t ns) {
    std::promise<bool> entered;
    auto f = entered.get_future();
    thread = std::thread([this, ns, &entered] {
      const int fd = ::open(fmt::format("/proc/{}/ns/net", ns).c_str(), O_RDONLY | O_CLOEXEC);
      const bool in = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
      if (fd >= 0) ::close(fd);
      entered.set_value(in);
      if (in) io.run();
    });
    inside = f.get();
  }
  template <typename F>
  auto on(F f) {
    return asio::co_spawn(io, [f]() mutable -> asio::awaitable<decltype(f())> { co_return f(); }, asio::use_future)
        .get();
  }
  template <typename T>
  T run_here(asio::awaitable<T> a) {
    return asio::co_spawn(io, std::move(a), asio::use_future).get();
  }
  bool bind(const std::string& relay) {
    return on([&] {
      EndpointConfig c;
      c.secret_key = testing::make_seed();
      c.alpns = testing::kAlpns;
      c.ipv6 = false;
      c.transport = testing::roomy_config();
      c.relays.urls = {relay};
      auto e = Endpoint::bind(io.get_executor(), std::move(c));
      if (!e) ADD_FAILURE() << e.error().to_string();
      if (e) ep = *e;
      return e.ok();
    });
  }
  bool relay_connected() {
    return on([&] {
      auto s = ep.relay_status().borrow();
      return !s.empty() && s[0].state == RelayStatus::State::Connected;
    });
  }

  ~Computer() {
    if (inside) {
      on([this] {
        conn = Connection();
        ep.close();
        ep = Endpoint();
        return 0;
      });
    }
    work.reset();
    io.stop();
    thread.join();
  }
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
  bool inside = false;
  Endpoint ep;
  Connection conn;
};

const PathInfo* selected(const std::vector<PathInfo>& paths) {
  for (const auto& p : paths)
    if (p.selected) return &p;
  return nullptr;
}

bool is_direct(const Connection& c) {
  auto paths = c.paths();
  const auto* s = selected(paths);
  return s && s->kind == PathInfo::Kind::Direct;
}

class NatTest : public ::testing::Test {
 protected:
  // Builds the two home networks; an empty answer when it worked, else why not.
  std::string build(bool random_ports) {
    if (auto why = discovery::testing::enter_private_network(); !why.empty())
      return "needs root and network namespaces: " + why;
    if (!ip("link add br0 type bridge") || !ip("addr add 203.0.113.254/24 dev br0") || !ip("link set br0 up"))
      return "needs root and network namespaces: cannot make a bridge";
    for (int s = 1; s <= 2; ++s) {
      const pid_t router = hold_namespace(), computer = hold_namespace();
      if (router < 0 || computer < 0) return "needs root and network namespaces";
      holders_.push_back(router);
      holders_.push_back(computer);
      computers_ns_[s] = computer;
      routers_ns_[s] = router;
      const bool linked = ip(fmt::format("link add w{} type veth peer name wan netns {}", s, router)) &&
                          ip(fmt::format("link set w{} master br0 up", s)) &&
                          ip(fmt::format("link add l{} type veth peer name eth0 netns {}", s, computer)) &&
                          ip(fmt::format("link set l{} netns {}", s, router)) &&
                          ip_in(router, fmt::format("link set lo up && ip link set wan up && ip addr add {}/24 dev wan "
                                                    "&& ip link set l{} name lan && ip link set lan up "
                                                    "&& ip addr add 10.{}.0.1/24 dev lan",
                                                    kRouterPublic[s], s, s)) &&
                          run({"nsenter", "-t", std::to_string(router), "-n", "sysctl", "-qw",
                               "net.ipv4.ip_forward=1"}) &&
                          ip_in(computer, fmt::format("link set lo up && ip link set eth0 up && ip addr add "
                                                      "10.{}.0.2/24 dev eth0 && ip route add default via 10.{}.0.1",
                                                      s, s));
      if (!linked) return "needs root and network namespaces: cannot link the routers";
      // A home router: its own address answers nothing from outside (so early pings leave no
      // state behind), and what leaves from inside takes its address.
      const std::string rules = fmt::format(
          "table ip home {{\n"
          "  chain in {{ type filter hook input priority 0; policy accept; iifname \"wan\" drop; }}\n"
          "  chain out {{ type nat hook postrouting priority 100; policy accept; oifname \"wan\" masquerade{}; }}\n"
          "}}\n",
          random_ports ? " random" : "");
      if (!nft_in(router, rules)) return "nftables cannot masquerade in a network namespace here";
    }
    return start_relay();
  }

  std::string start_relay() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
    relay_pid_ = ::fork();
    if (relay_pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(out[1], 1);
      ::execl(SK_RELAY_PROGRAM, SK_RELAY_PROGRAM, "--listen", "203.0.113.254:0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (line.find('\n') == std::string::npos) return "sk-relay did not start";
    relay_url_ = line.substr(0, line.find('\n'));
    return {};
  }

  void TearDown() override {
    a_.reset();
    b_.reset();
    for (pid_t pid : holders_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (relay_pid_ > 0) {
      ::kill(relay_pid_, SIGKILL);
      ::waitpid(relay_pid_, nullptr, 0);
    }
  }

  // Both computers on their relay, A dialled B by key alone and B took it.
  void connect_by_key() {
    a_ = std::make_unique<Computer>(computers_ns_[1]);
    b_ = std::make_unique<Computer>(computers_ns_[2]);
    ASSERT_TRUE(a_->inside && b_->inside);
    ASSERT_TRUE(a_->bind(relay_url_) && b_->bind(relay_url_));
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!(a_->relay_connected() && b_->relay_connected()) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(a_->relay_connected() && b_->relay_connected());
    const PublicKey bkey = b_->on([&] { return b_->ep.public_key(); });
    auto accepted = asio::co_spawn(b_->io, [b = b_.get()]() -> asio::awaitable<bool> {
      auto in = co_await b->ep.accept();
      if (!in) co_return false;
      auto c = co_await in->finish(10s);
      if (!c) co_return false;
      b->conn = c.value();
      co_return true;
    }, asio::use_future);
    const bool dialled = a_->run_here([a = a_.get(), bkey]() -> asio::awaitable<bool> {
      DialTarget t;
      t.key = bkey;
      // B's record may still be on its way to the relay when A first looks it up.
      const auto alpns = testing::alpn_list(testing::kAlpns[0]);
      auto c = co_await a->ep.dial(t, alpns, 10s);
      for (int i = 0; i < 100 && !c && c.error().reason == "no address is known for that computer"; ++i) {
        co_await sleep_for(20ms);
        c = co_await a->ep.dial(t, alpns, 10s);
      }
      EXPECT_TRUE(c.ok()) << testing::why(c);
      if (!c) co_return false;
      a->conn = c.value();
      co_return true;
    }());
    ASSERT_TRUE(dialled);
    ASSERT_EQ(accepted.wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(accepted.get());
  }

  // Lets the routers talk to each other directly again, or not.
  bool gate(bool closed) {
    if (!closed) return run({"nsenter", "-t", std::to_string(routers_ns_[1]), "-n", "nft", "delete", "table", "ip", "gate"});
    return nft_in(routers_ns_[1],
                  "table ip gate {\n"
                  "  chain through { type filter hook forward priority 0; policy accept;\n"
                  "    ip daddr 203.0.113.2 drop; ip saddr 203.0.113.2 drop; }\n"
                  "}\n");
  }

  std::vector<pid_t> holders_;
  pid_t computers_ns_[3] = {}, routers_ns_[3] = {};
  pid_t relay_pid_ = -1;
  std::string relay_url_;
  std::unique_ptr<Computer> a_, b_;
};

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 131 + (i >> 12));
  return b;
}

// Reads a one-way stream to its end; the BLAKE2b hash of what came and how much.
asio::awaitable<std::pair<Bytes, std::size_t>> receive_all(Connection c) {
  Bytes hash(32);
  auto in = co_await c.accept_uni();
  if (!in) co_return std::pair{hash, std::size_t{0}};
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, 32);
  std::size_t got = 0;
  for (;;) {
    auto chunk = co_await in->read_chunk(1 * MiB);
    if (!chunk || !chunk.value()) break;
    crypto_generichash_update(&st, chunk.value()->data(), chunk.value()->size());
    got += chunk.value()->size();
  }
  crypto_generichash_final(&st, hash.data(), 32);
  co_return std::pair{hash, got};
}

TEST_F(NatTest, PortKeepingRoutersGoDirectAnd64MiBCrossTheSwitchIntact) {
  if (auto why = build(false); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(gate(true));  // relayed first, so the switch comes part way through
  connect_by_key();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(a_->on([&] { return !is_direct(a_->conn); }));

  auto received = asio::co_spawn(b_->io, receive_all(b_->conn), asio::use_future);
  struct Sent {
    Bytes hash = Bytes(32);
    bool relayed_part = false, direct_part = false;
  };
  Sent sent = a_->run_here([&]() -> asio::awaitable<Sent> {
    Sent out;
    Connection& c = a_->conn;
    auto s = co_await c.open_uni();
    EXPECT_TRUE(s.ok());
    if (!s) co_return out;
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, 32);
    constexpr std::size_t kTotal = 64 * MiB, kChunk = 256 * 1024;
    for (std::size_t done = 0; done < kTotal; done += kChunk) {
      if (done == 16 * MiB) {
        EXPECT_TRUE(gate(false));
      }
      // The last quarter waits for the direct path, so both paths carry part of it.
      if (done == 48 * MiB) {
        EXPECT_TRUE(co_await until([&] { return is_direct(c); }, 10s));
      }
      (is_direct(c) ? out.direct_part : out.relayed_part) = true;
      Bytes chunk = pattern(kChunk, static_cast<std::uint8_t>(done / kChunk));
      crypto_generichash_update(&st, chunk.data(), chunk.size());
      std::vector<Bytes> one;
      one.push_back(std::move(chunk));
      if (!(co_await s->write_owned(std::move(one))).ok()) {
        ADD_FAILURE() << "write failed at " << done;
        co_return out;
      }
    }
    (void)s->finish();
    crypto_generichash_final(&st, out.hash.data(), 32);
    co_return out;
  }());
  ASSERT_EQ(received.wait_for(60s), std::future_status::ready);
  auto [got_hash, got] = received.get();
  EXPECT_EQ(got, 64 * MiB);
  EXPECT_EQ(got_hash, sent.hash);
  EXPECT_TRUE(sent.relayed_part && sent.direct_part);

  // Direct to B's router's public address, with its round trip; the relay path still listed.
  a_->on([&] {
    auto paths = a_->conn.paths();
    const auto* s = selected(paths);
    EXPECT_TRUE(s && s->kind == PathInfo::Kind::Direct);
    if (s) {
      EXPECT_EQ(s->remote.address().to_string(), kRouterPublic[2]);
      EXPECT_TRUE(s->rtt.has_value());
    }
    EXPECT_TRUE(std::any_of(paths.begin(), paths.end(), [](const auto& p) { return p.kind == PathInfo::Kind::Relay; }));
    EXPECT_FALSE(a_->conn.close_error().has_value());
    return 0;
  });
}

TEST_F(NatTest, RoutersThatPickRandomPortsStayRelayedAndCarry) {
  if (auto why = build(true); !why.empty()) GTEST_SKIP() << why;
  connect_by_key();
  if (HasFatalFailure()) return;
  // Long enough for several rounds of pings to every candidate.
  bool went_direct = a_->run_here([&]() -> asio::awaitable<bool> {
    bool direct = false;
    for (int i = 0; i < 60 && !direct; ++i) {
      direct = is_direct(a_->conn);
      co_await sleep_for(50ms);
    }
    co_return direct;
  }());
  EXPECT_FALSE(went_direct);
  auto received = asio::co_spawn(b_->io, receive_all(b_->conn), asio::use_future);
  const Bytes data = pattern(2 * MiB, 9);
  a_->run_here([&]() -> asio::awaitable<void> {
    auto s = co_await a_->conn.open_uni();
    EXPECT_TRUE(s.ok());
    if (!s) co_return;
    EXPECT_TRUE((co_await s->write_all(data)).ok());
    (void)s->finish();
  }());
  ASSERT_EQ(received.wait_for(30s), std::future_status::ready);
  auto [got_hash, got] = received.get();
  Bytes want(32);
  crypto_generichash(want.data(), 32, data.data(), data.size(), nullptr, 0);
  EXPECT_EQ(got, data.size());
  EXPECT_EQ(got_hash, want);
  EXPECT_FALSE(a_->on([&] { return is_direct(a_->conn); }));
}

// Keeps a stream busy with small writes until `cond` holds or `limit` passes; whether it held.
// (A direct path loses the selection only while packets go unanswered on it.)
template <typename F>
asio::awaitable<bool> send_until(SendStream& s, F cond, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  const Bytes chunk = pattern(16 * 1024, 5);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) co_return false;
    auto written = co_await s.write_all(chunk);
    if (!written.ok()) co_return false;
    co_await sleep_for(20ms);
  }
  co_return true;
}

TEST_F(NatTest, ADropBetweenTheRoutersHandsTheConnectionToTheRelayAndBack) {
  if (auto why = build(false); !why.empty()) GTEST_SKIP() << why;
  connect_by_key();
  if (HasFatalFailure()) return;
  // B reads and throws away whatever comes.
  asio::co_spawn(b_->io, [c = b_->conn]() mutable -> asio::awaitable<void> {
    auto in = co_await c.accept_uni();
    if (!in) co_return;
    while (true) {
      auto chunk = co_await in->read_chunk(1 * MiB);
      if (!chunk || !chunk.value()) co_return;
    }
  }, asio::detached);
  a_->run_here([&]() -> asio::awaitable<void> {
    Connection& c = a_->conn;
    auto s = co_await c.open_uni();
    CO_ASSERT(s.ok());
    auto relayed = [&] { return !is_direct(c); };
    EXPECT_TRUE(co_await send_until(*s, [&] { return is_direct(c); }, 15s));
    EXPECT_TRUE(gate(true));
    EXPECT_TRUE(co_await send_until(*s, relayed, 15s));
    EXPECT_FALSE(c.close_error().has_value());
    EXPECT_TRUE(gate(false));
    EXPECT_TRUE(co_await send_until(*s, [&] { return is_direct(c); }, 15s));
    EXPECT_FALSE(c.close_error().has_value());
  }());
}


// A copy of the whole program in a computer's namespace, served on a pipe of its own, and a
// reader of the Views it writes to a window (sk-pipe).
struct Program {
  pid_t pid = -1, reader = -1;
  int views = -1, requests = -1;
  std::string buffered;

  Program(pid_t ns, const std::string& folder) {
    const std::string sock = folder + "/core.sock", log = folder + "/program.log";
    const std::string home = "HOME=" + folder, config = "SKERRIVALE_CONFIG_DIR=" + folder + "/config",
                      cache = "XDG_CACHE_HOME=" + folder + "/cache", ns_text = std::to_string(ns);
    std::vector<const char*> argv{"nsenter", "-t", ns_text.c_str(), "-n", "env", "-u", "DISPLAY",
                                  home.c_str(), config.c_str(), cache.c_str(), "SKERRIVALE_LOG=info",
                                  SK_PROGRAM, "--serve", sock.c_str(), nullptr};
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execvp(argv[0], const_cast<char**>(argv.data()));
      ::_exit(127);
    }
    ::close(out);
    // The pipe is a path, so the reader needs no namespace; it waits for the core to listen.
    for (int i = 0; i < 500 && ::access(sock.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(20ms);
    int in[2], from[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) return;
    reader = ::fork();
    if (reader == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(in[0], 0);
      ::dup2(from[1], 1);
      ::execl(SK_PIPE_PROGRAM, SK_PIPE_PROGRAM, sock.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(from[1]);
    requests = in[1];
    views = from[0];
  }
  ~Program() {
    for (pid_t p : {reader, pid}) {
      if (p <= 0) continue;
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    if (views >= 0) ::close(views);
    if (requests >= 0) ::close(requests);
  }
  // The next View the core wrote, or none within `limit`.
  std::optional<ui::View> next_view(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto at = buffered.find('\n'); at != std::string::npos) {
        auto v = ui::parse_view(std::string_view(buffered).substr(0, at));
        buffered.erase(0, at + 1);
        if (v) return std::move(*v);
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || views < 0) return std::nullopt;
      pollfd p{views, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::read(views, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffered.append(buf, static_cast<std::size_t>(n));
    }
  }
};

// Two running programs, each paired with the other through the relay in its settings, reach each
// other over the relay first and then go direct through the routers; a link test asked for
// as a window asks for it runs to its end.
TEST_F(NatTest, TwoProgramsPairedThroughTheRelayConnectAndGoDirect) {
  if (auto why = build(false); !why.empty()) GTEST_SKIP() << why;
  sk::testing::TempDir dir;
  const std::string root = dir.path().string();
  const std::string names[] = {"Alder", "Birch"};
  std::string folders[2], ids[2];
  for (int i = 0; i < 2; ++i) {
    folders[i] = root + "/" + names[i];
    ASSERT_EQ(::mkdir(folders[i].c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((folders[i] + "/config").c_str(), 0700), 0);
    auto key = identity::load_or_create_secret_key(folders[i] + "/config");
    ASSERT_TRUE(key.ok());
    ids[i] = key->id();
  }
  for (int i = 0; i < 2; ++i) {
    const int other = 1 - i;
    sk::testing::write_text(folders[i] + "/config/config.json",
                            fmt::format(R"({{"device_name":"{}","relay_url":"{}","welcome_done":true,)"
                                        R"("paired":{{"{}":{{"name":"{}","relay":"{}"}}}}}})",
                                        names[i], relay_url_, ids[other], names[other], relay_url_));
  }
  // The routers cannot reach each other at first, so the relay is the only way between them.
  ASSERT_TRUE(gate(true));
  {
    Program a(computers_ns_[1], folders[0]);
    Program b(computers_ns_[2], folders[1]);
    // Waits until a program shows the other online under its name with the link `direct` asks for.
    auto shows = [](Program& p, const std::string& other, const std::string& name, bool direct) {
      const auto end = std::chrono::steady_clock::now() + 30s;
      while (std::chrono::steady_clock::now() < end) {
        auto v = p.next_view(1s);
        if (!v) continue;
        auto it = v->status.connected.find(other);
        if (it == v->status.connected.end() || it->second.direct != direct) continue;
        for (const auto& row : v->rows)
          if (row.id == other && row.online && row.name == name) return true;
      }
      return false;
    };
    EXPECT_TRUE(shows(a, ids[1], names[1], false)) << "A lists B, connected over the relay";
    EXPECT_TRUE(shows(b, ids[0], names[0], false)) << "B lists A, connected over the relay";
    ASSERT_TRUE(gate(false));
    EXPECT_TRUE(shows(a, ids[1], names[1], true)) << "A goes direct once the routers reach each other";
    EXPECT_TRUE(shows(b, ids[0], names[0], true)) << "so does B";
    // Each keeps the session in its connection history as begun on the relay and gone direct.
    auto recorded = [](Program& p, const std::string& other) {
      const auto end = std::chrono::steady_clock::now() + 30s;
      while (std::chrono::steady_clock::now() < end) {
        auto v = p.next_view(1s);
        if (!v || !v->status.connection_history) continue;
        for (const auto& s : v->status.connection_history->sessions)
          if (s.peer == other && !s.ended && s.path.first == history::Route::relay &&
              s.path.last == history::Route::direct)
            return true;
      }
      return false;
    };
    EXPECT_TRUE(recorded(a, ids[1])) << "A's history has the session with B from the relay to direct";
    EXPECT_TRUE(recorded(b, ids[0])) << "B's history has the session with A from the relay to direct";
    // The window's "Test connection": A tests its link to B and shows the result.
    const std::string ask = fmt::format(R"({{"TestLink":"{}"}})", ids[1]) + "\n";
    ASSERT_EQ(::write(a.requests, ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));
    std::optional<ui::LinkTest> result;
    for (const auto end = std::chrono::steady_clock::now() + 60s; !result && std::chrono::steady_clock::now() < end;) {
      auto v = a.next_view(1s);
      if (!v) continue;
      auto it = v->status.link_tests.find(ids[1]);
      if (it != v->status.link_tests.end() &&
          (it->second.stage == ui::LinkTestStage::done || it->second.stage == ui::LinkTestStage::failed))
        result = it->second;
    }
    ASSERT_TRUE(result.has_value()) << "the link test ends";
    EXPECT_EQ(result->stage, ui::LinkTestStage::done) << result->error.value_or("");
    EXPECT_TRUE(result->latency && result->latency->samples > 0);
    EXPECT_TRUE(result->download && result->download->bytes > 0);
    EXPECT_TRUE(result->upload && result->upload->bytes > 0);
    // B killed: A lets it go once the connection has been idle for its time-out (15 s), at most
    // one housekeeping tick (3 s) later, with a little room for a loaded machine.
    ::kill(b.pid, SIGKILL);
    ::waitpid(b.pid, nullptr, 0);
    b.pid = -1;
    const auto killed = std::chrono::steady_clock::now();
    bool gone = false;
    while (!gone && std::chrono::steady_clock::now() < killed + 25s) {
      auto v = a.next_view(1s);
      if (v && !v->status.connected.count(ids[1])) gone = true;
    }
    EXPECT_TRUE(gone) << "A still lists B as connected 25 s after B was killed";
    if (HasFailure()) {
      ADD_FAILURE() << "A's log:\n" << sk::testing::read_text(folders[0] + "/program.log");
      ADD_FAILURE() << "B's log:\n" << sk::testing::read_text(folders[1] + "/program.log");
    }
  }
}

}  // namespace
}  // namespace sk::quic
