// Two paired computers on one local network: each in a network namespace of its own, joined by a
// bridge 10.77.0.0/24 in this test's namespace, so broadcast to 10.77.0.255:24800 really goes
// from one to the other. They hear each other and the dial connects. The namespaces go with the
// processes, whichever way the test ends.
//
// Each computer is this program run afresh in its child, not the child as forked: a fork keeps
// only the forking thread, and whatever the cases before this one started (the timer thread of
// the process's clock, the blocking pool's threads) would stand in the child as started with no
// thread behind it, its timers never firing.

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/discovery/testing.h"
#include "core/endpoint/tasks.h"
#include "core/kit/kit.h"
#include "core/quic/test_util.h"

extern char** environ;

namespace sk::net {
namespace {

using namespace std::chrono_literals;

bool sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

bool write_line(int fd, const std::string& line) {
  const std::string l = line + "\n";
  return ::write(fd, l.data(), l.size()) == static_cast<ssize_t>(l.size());
}

constexpr const char* kComputerVariable = "SK_BRIDGE_COMPUTER";  // "<host> <out fd> <seed> <other id>"
// Set by the ctest entry that runs the incoming cases and then this one in one process.
constexpr const char* kAfterIncomingVariable = "SK_BRIDGE_AFTER_INCOMING";

bool after_incoming() { return std::getenv(kAfterIncomingVariable) != nullptr; }

// The incoming cases this process has run so far.
int incoming_cases_run() {
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  int n = 0;
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
    if (std::string_view(suite.name()) != "IncomingTest") continue;
    for (int j = 0; j < suite.total_test_count(); ++j)
      if (suite.GetTestInfo(j)->result()->start_timestamp() != 0) ++n;
  }
  return n;
}

// One computer, run afresh inside its namespace: its endpoint until it has heard and connected
// to the other one. Lines to `out`: "heard <addr>", "connected".
[[noreturn]] void computer(int out, const quic::SecretKey& seed, const std::string& other, int host) {
  if (!sh(fmt::format("ip link set lo up && ip addr add 10.77.0.{}/24 brd + dev eth0 && ip link set eth0 up", host)))
    ::_exit(4);
  ::unsetenv("SKERRIVALE_RELAY_ONLY");
  auto rt = kit::Runtime::start("bridge", 2).value();
  DeviceInfo d;
  d.id = quic::key_to_hex(quic::public_key_of(seed));
  d.name = fmt::format("Computer {}", host);
  EndpointOptions opts = make_endpoint_options(seed, d);
  opts.paired->write([&](PairedMap& m) { m[other] = Paired{"Other"}; });
  auto [tx, rx] = kit::Channel<NetEvent>::unbounded();
  SharedNet net = new_net_state(quic::public_key_of(seed), std::nullopt, std::move(tx));
  kit::Task group = kit::spawn(rt->executor(), run_endpoint_tasks(opts, net));
  bool heard = false, connected = false;
  while (!(heard && connected)) {
    auto e = rx.recv();
    if (!e) ::_exit(5);
    if (auto* f = std::get_if<event::Discovered>(&*e); f && f->value.id == other && !heard) {
      heard = write_line(out, "heard " + f->value.addr.address().to_string());
    } else if (auto* k = std::get_if<event::Connected>(&*e); k && k->device.id == other) {
      connected = write_line(out, "connected");
    }
  }
  // Stay up until the test ends us: the other one may still be finishing.
  for (;;) ::pause();
}

TEST(BridgeComputer, RunsOnlyAsAChildOfTheBridgeTest) {
  const char* what = std::getenv(kComputerVariable);
  if (!what) GTEST_SKIP() << "only run as a child of BridgeTest";
  std::istringstream in(what);
  int host = 0, out = -1;
  std::string seed_hex, other;
  in >> host >> out >> seed_hex >> other;
  const auto seed = quic::key_from_hex(seed_hex);
  if (!in || !seed) ::_exit(6);
  computer(out, *seed, other, host);
}

struct Child {
  pid_t pid = -1;
  int out = -1;
};

class BridgeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (Child& c : children_) {
      if (c.pid > 0) {
        ::kill(c.pid, SIGKILL);
        ::waitpid(c.pid, nullptr, 0);
      }
      if (c.out >= 0) ::close(c.out);
    }
  }
  // Starts a computer and gives its namespace the far end of a veth pair on the bridge.
  bool start(int host, const quic::SecretKey& seed, const std::string& other) {
    // Everything the child needs is made before the fork: it only makes its namespace and waits
    // for its link before it runs this program again there.
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    exe[n] = 0;
    int ready[2], go[2], out[2];
    if (::pipe(ready) || ::pipe(go) || ::pipe(out)) return false;
    std::string filter = "--gtest_filter=BridgeComputer.RunsOnlyAsAChildOfTheBridgeTest";
    std::vector<char*> argv = {exe, filter.data(), nullptr};
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind(kComputerVariable, 0) != 0) env_text.emplace_back(*e);
    env_text.push_back(
        fmt::format("{}={} {} {} {}", kComputerVariable, host, out[1], quic::key_to_hex(seed), other));
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      ::close(out[0]);
      if (::unshare(CLONE_NEWNET) != 0) ::_exit(2);
      char c = 'u';
      if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(3);
      ::close(ready[1]);
      ::close(go[0]);
      ::execve(exe, argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(ready[1]);
    ::close(go[0]);
    ::close(out[1]);
    children_.push_back({pid, out[0]});
    char c = 0;
    bool ok = pid > 0 && ::read(ready[0], &c, 1) == 1 &&
              sh(fmt::format("ip link add br{} type veth peer name eth0 netns {}", host, pid)) &&
              sh(fmt::format("ip link set br{} master br0 up", host)) && ::write(go[1], "g", 1) == 1;
    ::close(ready[0]);
    ::close(go[1]);
    return ok;
  }
  std::vector<Child> children_;
};

// The lines a computer reports within the limit.
std::vector<std::string> lines_of(int fd, std::size_t want, std::chrono::milliseconds limit) {
  std::vector<std::string> lines;
  std::string buf;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (lines.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[256];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    for (auto nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n')) {
      lines.push_back(buf.substr(0, nl));
      buf.erase(0, nl + 1);
    }
  }
  return lines;
}

// ctest reports an entry whose output holds a skip as skipped, whatever else in it failed: after
// the incoming cases this skips only when none of them failed, else it ends and theirs fails it.
#define SK_SKIP_BRIDGE(why)                                                                \
  do {                                                                                     \
    if (after_incoming() && ::testing::UnitTest::GetInstance()->failed_test_count() > 0) { \
      std::fprintf(stderr, "not run: %s\n", std::string(why).c_str());                     \
      return;                                                                              \
    }                                                                                      \
    GTEST_SKIP() << (why);                                                                 \
  } while (0)

TEST_F(BridgeTest, PairedComputersHearEachOtherByBroadcastAndConnect) {
  // Link order alone puts them first; a filter does not reorder cases.
  if (after_incoming()) {
    ASSERT_GT(incoming_cases_run(), 0) << "no incoming case ran before this one";
  }
  if (auto why = discovery::testing::enter_private_network(); !why.empty()) SK_SKIP_BRIDGE(why);
  if (!sh("ip link add br0 type bridge && ip link set br0 up")) SK_SKIP_BRIDGE("cannot make a bridge here");
  const quic::SecretKey sa = quic::testing::make_seed(), sb = quic::testing::make_seed();
  const std::string ida = quic::key_to_hex(quic::public_key_of(sa)), idb = quic::key_to_hex(quic::public_key_of(sb));
  ASSERT_TRUE(start(1, sa, idb));
  ASSERT_TRUE(start(2, sb, ida));
  // Either order: the one dialled may connect before it hears the dialler.
  auto a = lines_of(children_[0].out, 2, 15s), b = lines_of(children_[1].out, 2, 15s);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, (std::vector<std::string>{"connected", "heard 10.77.0.2"}));
  EXPECT_EQ(b, (std::vector<std::string>{"connected", "heard 10.77.0.1"}));
}

}  // namespace
}  // namespace sk::net
