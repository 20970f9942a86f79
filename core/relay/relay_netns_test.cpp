// A relay's name looked up in files of the test's own, bound over the system's in network and
// mount namespaces of its own (each test runs itself again there; all of it goes with them):
// - two addresses from a hosts file, the first on a link where nothing answers (a veth pair with
//   a made-up neighbour: a SYN goes out and nothing comes back, so the system alone would keep
//   that connection trying for two minutes), the relay on the second;
// - a name server of the test's that holds its answer until the first try has been cut.

#include <gtest/gtest.h>

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <future>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "core/config/files/test_dir.h"
#include "core/kit/testing.h"
#include "core/net/netns_testing.h"
#include "core/relay/client.h"
#include "core/relay/race.h"
#include "core/relay/server.h"

namespace sk::relay {
namespace {

using namespace std::chrono_literals;
namespace nt = net::testing;

constexpr const char* kName = "relay.sk.test";
constexpr std::uint16_t kNameServerPort = 53;
// Link-local: the system's order of addresses (RFC 6724) puts the smaller scope first.
constexpr const char* kDead = "169.254.99.2";
constexpr const char* kLive = "10.98.0.1";
// A name whose addresses are both on the dead link.
constexpr const char* kDeadName = "dead.sk.test";
constexpr const char* kAlsoDead = "169.254.99.3";

// Packets the dead link has sent (/proc/net is this namespace's; /sys is still the system's).
std::uint64_t sent_on_dead_link() {
  std::ifstream in("/proc/net/dev");
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || line.substr(0, colon).find("sk-dead") == std::string::npos ||
        line.substr(0, colon).find("far") != std::string::npos)
      continue;
    std::istringstream fields(line.substr(colon + 1));
    std::uint64_t v = 0;
    for (int i = 0; i < 10; ++i) fields >> v;  // the receive columns, then sent bytes and packets
    return v;
  }
  return 0;
}

// Runs `body` in network and mount namespaces of its own: this test, run again under unshare.
void in_own_namespaces(void (*body)()) {
  if (nt::inside_own_namespace()) {
    body();
    return;
  }
  if (std::system("ip -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "the ip command (iproute2) is missing";
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  auto outcome = nt::rerun_unshared(fmt::format("{}.{}", test->test_suite_name(), test->name()),
                                    {"-n", "-m", "--propagation", "private"}, "network and mount namespaces");
  if (outcome.skipped) GTEST_SKIP() << outcome.why;
  EXPECT_EQ(outcome.status, 0) << outcome.why;
}

// Binds a file of the test's with `text` over the system's file at `path`. The mount holds the
// file itself, so its folder goes at once, bound or not.
void bind_over(const std::string& path, const std::string& text) {
  sk::testing::TempDir dir;
  const auto mine = dir / path.substr(path.rfind('/') + 1);
  sk::testing::write_text(mine, text);
  ASSERT_EQ(std::system(("mount --bind " + mine.string() + " " + path).c_str()), 0) << path;
}

template <typename F>
void run(asio::io_context& io, F&& body) {
  auto done = asio::co_spawn(io, std::forward<F>(body), asio::use_future);
  while (done.wait_for(0s) != std::future_status::ready) io.run_one();
  done.get();
}

struct Watched {
  std::vector<ClientState> states;
  std::shared_ptr<Client> client;
  Watched(asio::io_context& io, ClientConfig cfg) {
    if (sodium_init() < 0) std::abort();
    randombytes_buf(cfg.seed.data(), cfg.seed.size());
    ClientHandlers h;
    h.state = [this](ClientState s, const std::string&) { states.push_back(s); };
    auto c = Client::make(io.get_executor(), std::move(cfg), h);
    EXPECT_TRUE(c);
    if (c) client = *c;
    if (client) client->start();
  }
  ~Watched() {
    if (client) client->close();
  }
};

void reached_on_the_second_address() {
  ASSERT_EQ(std::system("ip link set lo up && ip addr add 10.98.0.1/32 dev lo && "
                        "ip link add sk-dead type veth peer name sk-dead-far && "
                        // Without IPv6 the link sends nothing of its own: what it sends is ours.
                        "echo 1 >/proc/sys/net/ipv6/conf/sk-dead/disable_ipv6 && "
                        "echo 1 >/proc/sys/net/ipv6/conf/sk-dead-far/disable_ipv6 && "
                        "ip addr add 169.254.99.1/24 dev sk-dead && ip link set sk-dead up && "
                        "ip link set sk-dead-far up && "
                        "ip neigh replace 169.254.99.2 lladdr 02:00:00:00:00:99 dev sk-dead nud permanent && "
                        "ip neigh replace 169.254.99.3 lladdr 02:00:00:00:00:99 dev sk-dead nud permanent"),
            0);
  bind_over("/etc/hosts", fmt::format("127.0.0.1 localhost\n{0} {2}\n{1} {2}\n{0} {4}\n{3} {4}\n", kDead, kLive,
                                      kName, kAlsoDead, kDeadName));

  ManualClock clock;  // for the second client; outlives what waits on it in io
  asio::io_context io;
  {
    // The system's order puts the dead address first, or the test would show nothing.
    asio::ip::tcp::resolver resolver(io);
    asio::error_code ec;
    auto found = resolver.resolve(kName, "443", ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_FALSE(found.empty());
    ASSERT_EQ(found.begin()->endpoint().address().to_string(), kDead);
  }
  ServerConfig scfg;
  scfg.listen = std::string(kLive) + ":0";
  auto server = Server::start(io.get_executor(), scfg);
  ASSERT_TRUE(server) << server.error().to_string();
  const std::uint64_t sent_before = sent_on_dead_link();

  ClientConfig cfg;
  cfg.url = fmt::format("http://{}:{}", kName, (*server)->local().port());
  {
    Watched w(io, cfg);
    ASSERT_TRUE(w.client);
    run(io, [&]() -> asio::awaitable<void> {
      // Its first try's own limit (10 s) decides; this only keeps a failing test from hanging.
      co_await kit::testing::until([&] { return w.states.size() >= 2; }, 60s);
    });
    EXPECT_EQ(w.states, (std::vector<ClientState>{ClientState::Connecting, ClientState::Connected}))
        << w.client->last_error();
    ASSERT_TRUE(w.client->remote());
    EXPECT_EQ(w.client->remote()->address().to_string(), kLive);
    // The dead address was tried first: its SYN went out on the dead link.
    EXPECT_GT(sent_on_dead_link(), sent_before);
  }
  {
    // Neither address answers: the try runs out (on a manual clock, once both have been started)
    // and says what it tried, in the system's order.
    asio::ip::tcp::resolver resolver(io);
    asio::error_code ec;
    auto found = resolver.resolve(kDeadName, "443", ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_EQ(found.size(), 2u);
    auto it = found.begin();
    const std::string first = it->endpoint().address().to_string(), second = (++it)->endpoint().address().to_string();
    cfg.url = fmt::format("http://{}:{}", kDeadName, (*server)->local().port());
    cfg.clock = &clock;
    const std::uint64_t before = sent_on_dead_link();
    Watched w(io, cfg);
    ASSERT_TRUE(w.client);
    run(io, [&]() -> asio::awaitable<void> {
      EXPECT_TRUE(co_await kit::testing::until([&] { return sent_on_dead_link() > before; }, 60s));
      clock.advance(kNextAddressAfter);
      EXPECT_TRUE(co_await kit::testing::until([&] { return sent_on_dead_link() > before + 1; }, 60s));
      clock.advance(cfg.connect_timeout);
      EXPECT_TRUE(co_await kit::testing::until([&] { return w.states.size() >= 2; }, 60s));
    });
    EXPECT_EQ(w.client->last_error(),
              fmt::format("the relay {} did not answer within 10 s (tried {}, {})", kDeadName, first, second));
    w.client->close();
    io.restart();
    io.poll();
  }
  (*server)->stop();
  io.restart();
  io.poll();
}

TEST(RelayNamespace, ARelayWhoseFirstAddressIsDeadIsReachedOnItsSecondWithinTheFirstTry) {
  in_own_namespaces(reached_on_the_second_address);
}

// A name server that keeps the questions it is asked until it is told to answer them: an A
// record for `address` for every question of that type, nothing for the others.
class HeldNameServer {
 public:
  HeldNameServer(asio::io_context& io, const char* at, const char* address)
      : socket_(io, asio::ip::udp::endpoint(asio::ip::make_address(at), kNameServerPort)),
        address_(asio::ip::make_address_v4(address).to_bytes()) {
    asio::co_spawn(io, serve(), asio::detached);
  }
  ~HeldNameServer() {
    asio::error_code ec;
    socket_.close(ec);
  }
  // Questions for an A record so far: one for each lookup of the name.
  int asked_for_addresses() const { return asked_a_; }
  void answer() {
    holding_ = false;
    for (auto& [query, from] : held_) reply(query, from);
    held_.clear();
  }

 private:
  asio::awaitable<void> serve() {
    for (;;) {
      std::array<std::uint8_t, 512> buf;
      asio::ip::udp::endpoint from;
      asio::error_code ec;
      const std::size_t n =
          co_await socket_.async_receive_from(asio::buffer(buf), from, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      Bytes query(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
      if (question_end(query) == 0) continue;
      if (type_of(query) == 1) ++asked_a_;
      if (holding_) {
        held_.emplace_back(std::move(query), from);
      } else {
        reply(query, from);
      }
    }
  }
  // Where the one question ends (after its type and class); 0 when there is none.
  static std::size_t question_end(const Bytes& q) {
    if (q.size() < 12 || q[4] != 0 || q[5] != 1) return 0;
    std::size_t at = 12;
    while (at < q.size() && q[at] != 0) at += q[at] + 1u;
    return at + 5 <= q.size() ? at + 5 : 0;
  }
  static int type_of(const Bytes& q) {
    const std::size_t end = question_end(q);
    return q[end - 4] << 8 | q[end - 3];
  }
  void reply(const Bytes& q, const asio::ip::udp::endpoint& to) {
    Bytes r(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(question_end(q)));
    const bool a = type_of(q) == 1;
    r[2] = 0x81;  // an answer, recursion wanted
    r[3] = 0x80;  // and available, no error
    r[7] = a ? 1 : 0;
    r[8] = r[9] = r[10] = r[11] = 0;
    if (a) {
      const std::uint8_t record[] = {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
      r.insert(r.end(), std::begin(record), std::end(record));
      r.insert(r.end(), address_.begin(), address_.end());
    }
    asio::error_code ec;
    socket_.send_to(asio::buffer(r), to, 0, ec);
  }

  asio::ip::udp::socket socket_;
  asio::ip::address_v4::bytes_type address_;
  bool holding_ = true;
  int asked_a_ = 0;
  std::vector<std::pair<Bytes, asio::ip::udp::endpoint>> held_;
};

void answer_after_the_cut_serves_the_next_try() {
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  bind_over("/etc/nsswitch.conf", "hosts: dns\n");
  // One question each, answered from here alone, and not asked again while it is held.
  bind_over("/etc/resolv.conf", "nameserver 127.0.0.53\noptions timeout:30 attempts:1\n");
  ManualClock clock;  // outlives the io_context and what waits on it there
  asio::io_context io;
  HeldNameServer names(io, "127.0.0.53", "127.0.0.1");
  ServerConfig scfg;
  scfg.listen = "127.0.0.1:0";
  auto server = Server::start(io.get_executor(), scfg);
  ASSERT_TRUE(server) << server.error().to_string();
  ClientConfig cfg;
  cfg.url = fmt::format("http://{}:{}", kName, (*server)->local().port());
  cfg.clock = &clock;
  {
    Watched w(io, cfg);
    ASSERT_TRUE(w.client);
    run(io, [&]() -> asio::awaitable<void> {
      EXPECT_TRUE(co_await kit::testing::until([&] { return names.asked_for_addresses() == 1; }, 60s));
      clock.advance(cfg.connect_timeout);
      EXPECT_TRUE(co_await kit::testing::until([&] { return w.states.size() >= 2; }, 60s));
      EXPECT_EQ(w.client->last_error(),
                fmt::format("the name server did not answer for {} within 10 s", kName));
      names.answer();
      // The next try comes after the client's wait of a second.
      clock.advance(1s);
      EXPECT_TRUE(co_await kit::testing::until([&] { return w.states.size() >= 4; }, 60s));
    });
    EXPECT_EQ(w.states, (std::vector<ClientState>{ClientState::Connecting, ClientState::Disconnected,
                                                  ClientState::Connecting, ClientState::Connected}))
        << w.client->last_error();
    EXPECT_EQ(names.asked_for_addresses(), 1);
  }
  (*server)->stop();
  io.restart();
  io.poll();
}

TEST(RelayNamespace, ALookupThatEndsAfterItsTryWasCutServesTheNextTry) {
  in_own_namespaces(answer_after_the_cut_serves_the_next_try);
}

}  // namespace
}  // namespace sk::relay
