// A relayed connection finding its direct way while a thread of its own looks: the session
// table's lookups go by the link the session notes, and a path read off the connection's thread
// waits for it. The ThreadSanitizer run is where a read outside the connection's executor shows.

#include "core/net/state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/use_future.hpp>

#include "core/kit/testing.h"
#include "core/net/sessions/paths.h"
#include "core/quic/memory.h"
#include "core/quic/relay_testing.h"
#include "core/quic/wrapped_testing.h"

namespace sk::net {
namespace {

using namespace std::chrono_literals;
using quic::testing::OpensLater;

quic::Endpoint relayed_over_memory(asio::io_context& io, std::shared_ptr<OpensLater> direct, const std::string& relay) {
  quic::EndpointConfig c;
  c.secret_key = quic::testing::make_seed();
  c.transport = quic::testing::roomy_config();
  c.alpns = quic::testing::kAlpns;
  c.relays.urls = {relay};
  c.direct_transport = std::move(direct);
  auto ep = quic::Endpoint::bind(io.get_executor(), std::move(c));
  EXPECT_TRUE(ep) << ep.error().to_string();
  return std::move(ep).value();
}

// A few bytes one way on a stream of their own, so the paths keep carrying packets.
asio::awaitable<bool> trickle(quic::Connection& from, quic::Connection& to) {
  auto tx = co_await from.open_uni();
  if (!tx) co_return false;
  const quic::Bytes bytes(4096, 0x5a);
  if (!co_await tx->write_all(bytes)) co_return false;
  (void)tx->finish();
  auto rx = co_await to.accept_uni();
  if (!rx) co_return false;
  for (;;) {
    auto got = co_await rx->read_chunk(65536);
    if (!got) co_return false;
    if (!got.value()) co_return true;
  }
}

TEST(SessionLookups, TheTableGoesByTheNotedLinkAndAPathReadOffTheConnectionsThreadWaitsForIt) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  auto relay = quic::testing::start_relay(io);
  ASSERT_TRUE(relay);
  auto memory = quic::MemoryNetwork::make();
  auto at = [&](const char* ip) {
    return std::make_shared<OpensLater>(memory->attach(io.get_executor(), quic::Addr(asio::ip::make_address(ip), 4000)));
  };
  auto da = at("127.0.0.2"), db = at("127.0.0.3");
  auto a = relayed_over_memory(io, da, relay->url());
  auto b = relayed_over_memory(io, db, relay->url());
  auto p = quic::testing::run(io, [&]() -> asio::awaitable<quic::testing::Pair> {
    if (!co_await kit::testing::until([&] { return quic::testing::relay_connected(a) && quic::testing::relay_connected(b); }))
      co_return quic::testing::Pair{};
    auto target = quic::testing::via_relay(b, relay->url());
    co_return co_await quic::testing::dial_and_accept(a, b, std::move(target));
  });
  ASSERT_TRUE(p.client && p.server);

  auto [tx, rx] = kit::Channel<NetEvent>::unbounded();
  auto net = new_net_state(quic::testing::make_seed(), std::nullopt, std::move(tx));
  auto [out_tx, out_rx] = kit::Channel<protocol::Message>::bounded(kOutgoingCapacity);
  auto [blob_tx, blob_rx] = kit::Channel<BulkChunk>::bounded(kBlobRequestCapacity);
  auto [video_tx, video_rx] = kit::Channel<VideoItem>::bounded(kVideoRequestCapacity);
  auto [end_tx, end_rx] = kit::Watch<bool>::make(false);
  const std::string id = b.id();
  // Without a link yet, nothing waits on the connection to find one. Dialled by whichever side
  // makes it the preferred one.
  const bool preferred_here = net->own_id < id;
  auto reg = register_session(*net, id, std::move(out_tx), std::move(blob_tx), std::move(video_tx), p.client,
                              std::move(end_tx), preferred_here, std::nullopt, false);
  ASSERT_TRUE(reg.registered);
  EXPECT_EQ(std::get<std::string>(video_channel_of(*net, id)), "Still working out how this computer is reached.");
  EXPECT_FALSE(round_trip_of(*net, id));
  Link relayed;
  relayed.direct = false;
  relayed.rtt_ms = 7;
  note_session_link(*net, id, reg.serial, relayed);
  note_session_link(*net, id, reg.serial + 1, Link{});  // not this session's: left alone
  EXPECT_EQ(round_trip_of(*net, id), 7u);
  EXPECT_TRUE(std::holds_alternative<kit::Sender<VideoItem>>(video_channel_of(*net, id)));

  // From here on the connection's thread is its own: it carries streams over the relay, then
  // opens the direct way and goes on there, while the test's thread only looks.
  std::atomic<bool> stop{false}, began_relayed{false};
  std::atomic<int> direct_rounds{0};  // streams carried since the path went direct
  auto traffic = asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (int round = 0; !stop; ++round) {
      if (!co_await trickle(p.client, p.server)) co_return;
      auto link = path_of_session(p.client);
      if (link) note_session_link(*net, id, reg.serial, *link);
      const bool direct = link && link->direct == true;
      if (round == 0) began_relayed = link && !direct;
      if (round == 20) {
        da->open();
        db->open();
      }
      if (direct_rounds > 0 || direct) ++direct_rounds;
    }
  }, asio::use_future);
  std::thread connection_thread([&] { io.run(); });

  std::size_t lookups = 0, answered = 0, read = 0;
  // A hang guard, not a speed limit: under wine beside a busy loop per core 20 s were not enough.
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (direct_rounds < 50 && std::chrono::steady_clock::now() < deadline) {
    ++lookups;
    if (round_trip_of(*net, id) && std::holds_alternative<kit::Sender<VideoItem>>(video_channel_of(*net, id)))
      ++answered;
    if (auto now = path_now(p.client); now.link && now.route.kind != PathRoute::Kind::Unknown) ++read;
  }
  stop = true;
  traffic.wait();
  EXPECT_TRUE(began_relayed);
  EXPECT_GE(direct_rounds, 50) << "the connection did not go direct";
  EXPECT_EQ(answered, lookups) << "a connected session with a path went without one";
  EXPECT_EQ(read, lookups) << "a read off the connection's thread came back without the path";

  // The other computer, still seeing the session relayed, redials it direct. Its new
  // connection takes the place here too, though this side's view of the old one went direct
  // meanwhile: the old one was registered without a direct path, as the other judged it, and
  // both must keep the same one.
  {
    Link direct;
    direct.direct = true;
    auto [o_tx, o_rx] = kit::Channel<protocol::Message>::bounded(kOutgoingCapacity);
    auto [e_tx, e_rx] = kit::Watch<bool>::make(false);
    auto redial = register_session(*net, id, std::move(o_tx), {}, {}, {}, std::move(e_tx), !preferred_here, direct, true);
    EXPECT_TRUE(redial.registered) << "the direct redial was turned away as a duplicate";
    EXPECT_TRUE(end_rx.borrow()) << "the relayed session was not told to end";
    if (redial.registered) reg = redial;
  }

  EXPECT_TRUE(unregister_session(*net, id, reg.serial));
  asio::post(io, asio::use_future([&] {
    p = {};
    a.close();
    b.close();
    relay->stop();
  })).wait();
  io.stop();
  connection_thread.join();
  io.restart();
  io.poll();
}

}  // namespace
}  // namespace sk::net
