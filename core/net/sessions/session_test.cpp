// Computers on loopback UDP: dialling, the handshake, letting in, the session and its end.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>

#include "core/config/identity.h"
#include "core/kit/gate.h"

#include "core/net/sessions/framing.h"
#include "core/net/sessions/lanes.h"
#include "core/net/net_test_util.h"

namespace sk::net {
namespace {

using namespace testing;
using quic::testing::run;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { log_from_env(); }
  void TearDown() override {
    for (auto* c : made_) c->endpoint.close();
    for (int i = 0; i < 200; ++i) io.poll();
  }
  Computer& make(std::string name, quic::SecretKey seed, Clock& clock = system_clock()) {
    computers_.push_back(std::make_unique<Computer>(io, std::move(name), seed, clock));
    made_.push_back(computers_.back().get());
    return *computers_.back();
  }
  // Alpha (the smaller id) and Bravo, paired both ways and accepting.
  std::pair<Computer&, Computer&> paired_two(Clock& clock = system_clock()) {
    auto [sa, sb] = ordered_seeds();
    Computer& a = make("Alpha", sa, clock);
    Computer& b = make("Bravo", sb, clock);
    a.pair_with(b);
    b.pair_with(a);
    a.serve();
    b.serve();
    return {a, b};
  }
  // A dials B; true once both sides tell of the connection.
  static asio::awaitable<bool> connect(Computer& a, Computer& b) {
    a.heard(b);
    dial_pass(a.endpoint, a.opts, a.net);
    const bool on_a = (co_await wait_event(a, is_kind<event::Connected>())).has_value();
    co_return on_a && (co_await wait_event(b, is_kind<event::Connected>())).has_value();
  }
  ManualClock manual;  // outlives the io_context, whose pending waits use it
  asio::io_context io;

 private:
  std::vector<std::unique_ptr<Computer>> computers_;
  std::vector<Computer*> made_;
};

TEST_F(SessionTest, PairedComputersDialTalkAndEnd) {
  auto [a, b] = paired_two();
  run(io, [&]() -> asio::awaitable<void> {
    a.heard(b);
    b.heard(a);
    dial_pass(b.endpoint, b.opts, b.net);  // the larger id never dials
    EXPECT_TRUE(b.net->dialling.with([](const IdSet& s) { return s.empty(); }));
    dial_pass(a.endpoint, a.opts, a.net);
    auto on_a = co_await wait_event(a, is_kind<event::Connected>());
    auto on_b = co_await wait_event(b, is_kind<event::Connected>());
    CO_ASSERT(on_a && on_b);
    const auto& ca = std::get<event::Connected>(*on_a);
    EXPECT_EQ(ca.device.id, b.id());
    EXPECT_EQ(ca.link.direct, true);
    EXPECT_TRUE(ca.link.rtt_ms.has_value());
    EXPECT_EQ(ca.route, (PathRoute{PathRoute::Kind::Direct, "", true}));  // over loopback
    EXPECT_EQ(std::get<event::Connected>(*on_b).device.name, "Alpha");
    dial_pass(b.endpoint, b.opts, b.net);
    EXPECT_TRUE(b.net->dialling.with([](const IdSet& s) { return s.empty(); }));

    EXPECT_TRUE(send_to_computer(*a.net, b.id(), M::Key{Key::KeyA, true, std::nullopt}));
    EXPECT_TRUE(send_to_computer(*a.net, b.id(), M::Ring{}));
    auto ring = co_await wait_event(b, [](const NetEvent& e) {
      auto* m = std::get_if<event::Message>(&e);
      return m && m->message.is<M::Ring>();
    });
    EXPECT_TRUE(ring);
    auto key = b.lane.try_recv();
    CO_ASSERT(key);
    EXPECT_EQ(key.item->first, a.id());
    EXPECT_TRUE(key.item->second.is<M::Key>());

    // 200 moves, ten at once every millisecond: paced, numbered, the last one always arriving.
    // The ten of a burst come within one pace, however late a loaded machine (wine's, say) wakes
    // the loop between bursts; moves a pause apart each would be sent once a pause lasts the pace.
    for (int i = 0; i < 200; ++i) {
      send_to_computer(*a.net, b.id(), M::MouseMove{double(i), 1.0, 0, 0});
      if (i % 10 == 9) co_await pause(1ms);
    }
    std::vector<M::MouseMove> got;
    for (int waited = 0; waited < 3000 && (got.empty() || got.back().x != 199.0); waited += 2) {
      while (auto m = b.lane.try_recv()) got.push_back(*m.item->second.get<M::MouseMove>());
      co_await pause(2ms);
    }
    CO_ASSERT(!got.empty());
    EXPECT_EQ(got.back().x, 199.0);
    EXPECT_LT(got.size(), 200u);
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_GT(got[i].seq, got[i - 1].seq);

    end_session(*a.net, b.id());
    auto gone_a = co_await wait_event(a, is_kind<event::Disconnected>());
    auto gone_b = co_await wait_event(b, is_kind<event::Disconnected>());
    CO_ASSERT(gone_a && gone_b);
    EXPECT_EQ(std::get<event::Disconnected>(*gone_a).ended, EndedAs::WeClosed);
    EXPECT_EQ(std::get<event::Disconnected>(*gone_b).ended, EndedAs::TheyClosed);
    EXPECT_EQ(std::get<event::Disconnected>(*gone_a).serial, std::get<event::Connected>(*on_a).serial);
  });
}

// The session's threads may run past main, so a message can be written and read after the
// statics made since the start are gone: neither may need them.
namespace late_message {
Computer* from = nullptr;
Computer* to = nullptr;
asio::io_context* io = nullptr;
// Registered before the first message is written, so it runs after what that made is destroyed.
void send_and_read() {
  bool rang = false;
  run(*io, [&]() -> asio::awaitable<void> {
    send_to_computer(*from->net, to->id(), M::Ring{});
    rang = (co_await wait_event(*to, [](const NetEvent& e) {
             auto* m = std::get_if<event::Message>(&e);
             return m && m->message.is<M::Ring>();
           })).has_value();
  });
  std::_Exit(rang ? 0 : 3);
}
}  // namespace late_message

TEST_F(SessionTest, AMessageReadAfterMainReturnedIsStillRead) {
  const auto ring_after_main = [this] {
    std::atexit(late_message::send_and_read);
    auto both = paired_two();
    Computer& a = both.first;
    Computer& b = both.second;
    bool ready = false;
    run(io, [&]() -> asio::awaitable<void> {
      if (!co_await connect(a, b)) co_return;
      send_to_computer(*a.net, b.id(), M::Ring{});
      ready = (co_await wait_event(b, [](const NetEvent& e) {
                auto* m = std::get_if<event::Message>(&e);
                return m && m->message.is<M::Ring>();
              })).has_value();
    });
    if (!ready) std::_Exit(2);
    late_message::from = &a;
    late_message::to = &b;
    late_message::io = &io;
    std::exit(0);
  };
  EXPECT_EXIT(ring_after_main(), ::testing::ExitedWithCode(0), "");
}

// Sent from the endpoint's own thread, a message with nothing ahead of it leaves at once; one
// that something waits ahead of, or that the pointer pace holds, takes its place behind.
TEST_F(SessionTest, MessagesFromTheEndpointsThreadKeepTheirOrderAndThePointerPace) {
  auto [a, b] = paired_two(manual);
  run(io, [&, &a = a, &b = b]() -> asio::awaitable<void> {
    CO_ASSERT(co_await connect(a, b));
    auto move = [](int x) { return M::MouseMove{double(x), 1.0, 0, 0}; };
    auto key = [](Key k) { return M::Key{k, true, std::nullopt}; };
    auto send = [&](M m) { EXPECT_TRUE(send_to_computer(*a.net, b.id(), std::move(m))); };
    // What B's input lane shows, as "x@seq" for moves and the key's code.
    std::vector<std::string> seen;
    auto collect = [&](std::size_t want) -> asio::awaitable<void> {
      for (int waited = 0; waited < 3000 && seen.size() < want; waited += 2) {
        while (auto got = b.lane.try_recv()) {
          const auto& m = got.item->second;
          if (auto* mv = m.get<M::MouseMove>()) seen.push_back(fmt::format("{}@{}", mv->x, mv->seq));
          if (auto* k = m.get<M::Key>()) seen.push_back(fmt::format("key {}", int(k->code)));
        }
        co_await pause(2ms);
      }
    };
    const auto key_text = [](Key k) { return fmt::format("key {}", int(k)); };
    send(key(Key::KeyA));
    co_await collect(1);
    send(move(0));
    // Inside the pace: 1 gives way to 2, and the keys behind them send 2 first.
    send(move(1));
    send(move(2));
    send(key(Key::KeyB));
    send(key(Key::KeyC));
    co_await collect(5);
    EXPECT_EQ(seen, (std::vector<std::string>{key_text(Key::KeyA), "0@1", "2@2", key_text(Key::KeyB),
                                              key_text(Key::KeyC)}));
    // Held until the pace runs out, however long that takes on the wall clock.
    seen.clear();
    send(move(3));
    co_await pause(50ms);
    co_await collect(0);
    EXPECT_TRUE(seen.empty());
    manual.advance(kPointerPace);
    co_await collect(1);
    EXPECT_EQ(seen, (std::vector<std::string>{"3@3"}));
    // Once the pace has run out with nothing held, the next move goes at once.
    seen.clear();
    manual.advance(kPointerPace);
    send(move(4));
    co_await collect(1);
    EXPECT_EQ(seen, (std::vector<std::string>{"4@4"}));
  });
}

// A crossing's messages take the control stream and the moves behind them datagrams, which B
// reads in the same batch of packets: each Enter still reaches B's runtime before the moves
// sent after it, and those before the Leave behind them.
TEST_F(SessionTest, ACrossingReachesTheRuntimeBeforeTheMovesBehindIt) {
  auto [a, b] = paired_two(manual);
  run(io, [&, &a = a, &b = b]() -> asio::awaitable<void> {
    CO_ASSERT(co_await connect(a, b));
    auto send = [&](M m) { EXPECT_TRUE(send_to_computer(*a.net, b.id(), std::move(m))); };
    constexpr int kRounds = 20;
    std::vector<std::string> want, seen;
    for (int r = 0; r < kRounds; ++r) {
      send(M::Enter{double(r), 0});
      send(M::MouseRelMove{1, 0, 0});
      manual.advance(kPointerPace);
      send(M::MouseRelMove{2, 0, 0});
      send(M::Leave{});
      manual.advance(kPointerPace);
      for (const char* w : {"enter", "move 1", "move 2", "leave"}) want.push_back(fmt::format("{} {}", w, r));
    }
    int round = -1;
    for (int waited = 0; waited < 3000 && seen.size() < want.size(); waited += 2) {
      while (auto got = b.lane.try_recv()) {
        const auto& m = got.item->second;
        if (auto* e = m.get<M::Enter>()) round = int(e->x);
        if (m.is<M::Enter>()) seen.push_back(fmt::format("enter {}", round));
        if (auto* mv = m.get<M::MouseRelMove>()) seen.push_back(fmt::format("move {} {}", mv->dx, round));
        if (m.is<M::Leave>()) seen.push_back(fmt::format("leave {}", round));
      }
      co_await pause(2ms);
    }
    EXPECT_EQ(seen, want);
  });
}

// The runtime's side from its own thread while the endpoints run on theirs: connecting, input
// and messages both ways, and the end.
TEST_F(SessionTest, TheRuntimeThreadDrivesSessionsRunningOnTheEndpointThread) {
  auto [a, b] = paired_two();
  auto work = asio::make_work_guard(io);
  std::thread endpoint_thread([this] { io.run(); });
  struct Stop {
    asio::io_context& io;
    decltype(work)& w;
    std::thread& t;
    ~Stop() {
      w.reset();
      io.stop();
      t.join();
      io.restart();
    }
  } stop{io, work, endpoint_thread};
  asio::post(io, [&a = a, &b = b] {
    a.heard(b);
    dial_pass(a.endpoint, a.opts, a.net);
  });
  ASSERT_TRUE(wait_here(a.events, is_kind<event::Connected>()));
  ASSERT_TRUE(wait_here(b.events, is_kind<event::Connected>()));
  EXPECT_TRUE(send_to_computer(*a.net, b.id(), M::Key{Key::KeyA, true, std::nullopt}));
  for (int i = 0; i < 50; ++i) send_to_computer(*a.net, b.id(), M::MouseMove{double(i), 2.0, 0, 0});
  EXPECT_TRUE(send_to_computer(*b.net, a.id(), M::Ring{}));
  EXPECT_TRUE(wait_here(a.events, [](const NetEvent& e) {
    auto* m = std::get_if<event::Message>(&e);
    return m && m->message.is<M::Ring>();
  }));
  // Datagrams read in the same batch of packets as a frame may reach the lane before it.
  bool key = false, last_move = false;
  EXPECT_TRUE(wait_here(b.lane, [&](const Lane& l) {
    key = key || l.second.is<M::Key>();
    auto* m = l.second.get<M::MouseMove>();
    last_move = last_move || (m && m->x == 49.0);
    return key && last_move;
  }));
  end_session(*a.net, b.id());
  EXPECT_TRUE(wait_here(a.events, is_kind<event::Disconnected>()));
  EXPECT_TRUE(wait_here(b.events, is_kind<event::Disconnected>()));
  EXPECT_FALSE(is_connected(*a.net, b.id()));
}

// The capture hook's thread sends input itself when the session's executor, a gate, is free:
// with A's only thread parked outside the gate, a move still reaches B. A move inside the
// pointer pace waits its turn and comes later with the next number of its lane.
TEST(SessionGateTest, InputFromAnotherThreadLeavesFromItWhileTheSessionIsIdle) {
  log_from_env();
  ManualClock manual;  // the pace runs out only when the test says so
  asio::io_context io_a, io_b;
  auto gate = kit::make_gate(io_a.get_executor());
  auto [sa, sb] = ordered_seeds();
  Computer a(gate, "Alpha", sa, manual);
  Computer b(io_b.get_executor(), "Bravo", sb);
  a.pair_with(b);
  b.pair_with(a);
  a.serve();
  b.serve();
  auto work_a = asio::make_work_guard(io_a);
  auto work_b = asio::make_work_guard(io_b);
  // A parked turn of A's thread spins until `released` reaches its attempt: a turn that got to its
  // loop only after its attempt was given up is let go by the next one, never held in its place.
  constexpr int kAll = std::numeric_limits<int>::max();
  std::atomic<int> released{kAll};
  std::thread thread_a([&] { io_a.run(); });
  std::thread thread_b([&] { io_b.run(); });
  struct Stop {
    std::atomic<int>& released;
    std::vector<std::pair<asio::io_context*, std::thread*>> sides;
    Computer& a;
    Computer& b;
    ~Stop() {
      released = kAll;
      for (auto [io, t] : sides) {
        io->stop();
        t->join();
      }
      a.endpoint.close();
      b.endpoint.close();
      for (auto [io, t] : sides) {
        io->restart();
        for (int i = 0; i < 200; ++i) io->poll();
      }
    }
  } stop{released, {{&io_a, &thread_a}, {&io_b, &thread_b}}, a, b};
  asio::post(gate, [&a = a, &b = b] {
    a.heard(b);
    dial_pass(a.endpoint, a.opts, a.net);
  });
  ASSERT_TRUE(wait_here(a.events, is_kind<event::Connected>()));
  ASSERT_TRUE(wait_here(b.events, is_kind<event::Connected>()));

  // Parks A's thread outside the gate; true when nothing of the gate waited to run then (a
  // timer's turn may be due: it is let run, and the park tried again).
  auto park = [&] {
    for (int attempt = 0; attempt < 100; ++attempt) {
      released = attempt - 1;
      auto parked = std::make_shared<std::promise<bool>>();
      auto told = parked->get_future();
      asio::post(io_a, [&gate, &released, parked, attempt] {
        parked->set_value(gate.try_run_here([] {}));
        while (released < attempt) std::this_thread::sleep_for(100us);
      });
      if (told.get()) return true;
      released = attempt;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  };
  auto move_to = [](double x) { return M::MouseMove{x, 1.0, 0, 0}; };
  auto arrived = [&](double x) {
    return wait_here(b.lane, [x](const Lane& l) {
      auto* m = l.second.get<M::MouseMove>();
      return m && m->x == x;
    }, 5s);
  };
  ASSERT_TRUE(park());
  EXPECT_TRUE(send_to_computer(*a.net, b.id(), move_to(10)));
  auto first = arrived(10);
  EXPECT_TRUE(first) << "the move waited for A's parked thread";
  EXPECT_TRUE(send_to_computer(*a.net, b.id(), move_to(11)));
  EXPECT_FALSE(wait_here(b.lane, [](const Lane&) { return true; }, 50ms)) << "a move went inside the pace";
  released = kAll;
  manual.advance(kPointerPace);
  auto second = arrived(11);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->second.get<M::MouseMove>()->seq, first->second.get<M::MouseMove>()->seq + 1);
}

// Alpha's hello to a computer it does not know says little; its whole record, sent once Charlie
// is let in, turns Charlie's pointer datagrams to the compact form for the rest of the session.
TEST_F(SessionTest, AStrangerThatAskedIsLetInByBothAnswers) {
  auto [sa, sc] = ordered_seeds();
  Computer& a = make("Alpha", sa);
  Computer& c = make("Charlie", sc);
  a.serve();
  log::Capture lines("debug");
  run(io, [&]() -> asio::awaitable<void> {
    start_ask(*c.net, a.id());
    c.heard(a);
    dial_pass(c.endpoint, c.opts, c.net);
    auto ask_a = co_await wait_event(a, is_kind<event::AskArrived>());
    CO_ASSERT(ask_a);
    EXPECT_EQ(std::get<event::AskArrived>(*ask_a).asker.name, "Charlie");
    EXPECT_EQ(std::get<event::AskArrived>(*ask_a).asker.os, "Linux");
    apply_let_in_answer(*a.net, *a.opts.paired, *a.opts.blocked, c.id(), LetInAnswer::Allow);
    // Once A has let it in, C confirms its own request.
    auto ask_c = co_await wait_event(c, is_kind<event::AskArrived>());
    CO_ASSERT(ask_c);
    apply_let_in_answer(*c.net, *c.opts.paired, *c.opts.blocked, a.id(), LetInAnswer::Allow);
    auto paired_a = co_await wait_event(a, is_kind<event::Paired>());
    auto paired_c = co_await wait_event(c, is_kind<event::Paired>());
    CO_ASSERT(paired_a && paired_c);
    EXPECT_FALSE(std::get<event::Paired>(*paired_a).value.introduced);
    EXPECT_EQ(std::get<event::Paired>(*paired_c).value.name, "Alpha");
    EXPECT_TRUE(co_await wait_event(a, is_kind<event::Connected>()));
    EXPECT_TRUE(is_paired(*a.opts.paired, c.id()));
    EXPECT_TRUE(copy_outgoing_asks(*c.net).empty());

    for (int waited = 0; waited < 5000 && !lines.contains("pointer datagrams to Alpha go in the compact form");
         waited += 5)
      co_await pause(5ms);
    EXPECT_TRUE(lines.contains("pointer datagrams to Alpha go in the compact form"));
    EXPECT_FALSE(lines.contains("pointer datagrams to Charlie go"));  // its hello said it all
    EXPECT_TRUE(send_to_computer(*c.net, a.id(), M::MouseMove{5.0, 6.0, 0, 0}));
    std::optional<M::MouseMove> got;
    for (int waited = 0; waited < 5000 && !got; waited += 5) {
      if (auto m = a.lane.try_recv()) {
        if (auto* move = m.item->second.get<M::MouseMove>()) got = *move;
      } else {
        co_await pause(5ms);
      }
    }
    CO_ASSERT(got);
    EXPECT_EQ(got->x, 5.0);
    EXPECT_EQ(got->y, 6.0);
  });
}

TEST_F(SessionTest, NotNowTurnsTheAskerDownWithoutARefusalHere) {
  auto [sa, sc] = ordered_seeds();
  Computer& a = make("Alpha", sa);
  Computer& c = make("Charlie", sc);
  a.serve();
  run(io, [&]() -> asio::awaitable<void> {
    start_ask(*c.net, a.id());
    c.heard(a);
    dial_pass(c.endpoint, c.opts, c.net);
    CO_ASSERT(co_await wait_event(a, is_kind<event::AskArrived>()));
    apply_let_in_answer(*a.net, *a.opts.paired, *a.opts.blocked, c.id(), LetInAnswer::NotNow);
    auto refused = co_await wait_event(c, is_kind<event::Refused>());
    CO_ASSERT(refused);
    EXPECT_EQ(std::get<event::Refused>(*refused).reason, "Alpha said: declined");
    EXPECT_FALSE(std::get<event::Refused>(*refused).by_us);
    co_await pause(100ms);
    (void)co_await wait_event(a, [](const NetEvent&) { return false; }, 50ms);
    EXPECT_EQ(count_kind<event::Refused>(a), 0u);
    EXPECT_TRUE(is_turned_down(*a.net, c.id()));
    EXPECT_TRUE(copy_outgoing_asks(*c.net).empty());
  });
}

TEST_F(SessionTest, TwoConnectionsAtOnceKeepTheOneTheSmallerIdDialled) {
  auto [a, b] = paired_two();
  run(io, [&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto dial = [](Computer& from, Computer& to) -> asio::awaitable<void> {
      auto addrs = std::vector<quic::Addr>(1, to.addr());
      auto alpns = std::vector<std::string>(1, "skerrivale/4");
      auto conn = co_await from.endpoint.dial(addrs, to.endpoint.public_key(), alpns, 10s);
      if (!conn) co_return;
      std::optional<StrangerTicket> no_ticket;
      HandshakeSlotGuard slot(from.net);
      (void)co_await run_connection_session(std::move(conn.value()), true, from.opts, from.net, std::move(slot),
                                            std::move(no_ticket));
    };
    asio::co_spawn(ex, dial(a, b), asio::detached);
    asio::co_spawn(ex, dial(b, a), asio::detached);
    CO_ASSERT(co_await wait_event(a, is_kind<event::Connected>()));
    CO_ASSERT(co_await wait_event(b, is_kind<event::Connected>()));
    // Both handshakes may take a while on a busy machine: wait for the one A dialled to settle.
    auto settled = [&] {
      auto x = connection_of(*a.net, b.id());
      auto y = connection_of(*b.net, a.id());
      return x && y && x->is_dialled() && !y->is_dialled();
    };
    for (int i = 0; i < 1000 && !settled(); ++i) co_await pause(10ms);
    co_await pause(200ms);
    (void)co_await wait_event(a, [](const NetEvent&) { return false; }, 50ms);
    (void)co_await wait_event(b, [](const NetEvent&) { return false; }, 50ms);
    EXPECT_EQ(count_kind<event::Disconnected>(a), 0u);
    EXPECT_EQ(count_kind<event::Disconnected>(b), 0u);
    auto on_a = connection_of(*a.net, b.id());
    auto on_b = connection_of(*b.net, a.id());
    CO_ASSERT(on_a && on_b);
    EXPECT_TRUE(on_a->is_dialled());
    EXPECT_FALSE(on_b->is_dialled());
  });
}

// A client that speaks the handshake by hand.
struct RawPeer {
  quic::Connection conn;
  quic::SendStream tx;
  quic::RecvStream rx;
  asio::awaitable<void> send(const M& m) {
    auto text = protocol::encode_message(m);
    Bytes bytes(text.begin(), text.end());
    (void)co_await write_stream_frame(tx, bytes);
  }
  asio::awaitable<Result<M>> read() { return read_message(rx, 10s, "anything"); }
};

asio::awaitable<std::optional<RawPeer>> raw_dial(Computer& from, Computer& to) {
  auto addrs = std::vector<quic::Addr>(1, to.addr());
  auto alpns = std::vector<std::string>(1, "skerrivale/4");
  auto conn = co_await from.endpoint.dial(addrs, to.endpoint.public_key(), alpns, 10s);
  if (!conn) co_return std::nullopt;
  auto bi = co_await conn->open_bi();
  if (!bi) co_return std::nullopt;
  co_return RawPeer{conn.value(), std::move(bi->send), std::move(bi->recv)};
}

M hello_of(const Computer& c, std::uint16_t version) {
  M::Hello h;
  h.version = version;
  h.device = c.opts.device->copy();
  return M(std::move(h));
}

// Dials by hand and speaks the dialling side up to its Auth; none when a step goes wrong.
asio::awaitable<std::optional<RawPeer>> raw_through_auth(Computer& from, Computer& to, bool request) {
  auto peer = co_await raw_dial(from, to);
  if (!peer) co_return std::nullopt;
  const M hello_message = hello_of(from, 4);
  co_await peer->send(hello_message);
  auto hello = co_await peer->read();
  if (!hello || !hello->is<M::Hello>()) co_return std::nullopt;
  const M auth_message(M::Auth{request});
  co_await peer->send(auth_message);
  co_return peer;
}

TEST_F(SessionTest, AnotherGenerationsHelloIsAMismatchNotedOnce) {
  auto [sa, sc] = ordered_seeds();
  Computer& a = make("Alpha", sa);
  Computer& c = make("Charlie", sc);
  a.serve();
  run(io, [&]() -> asio::awaitable<void> {
    for (int round = 0; round < 2; ++round) {
      auto peer = co_await raw_dial(c, a);
      CO_ASSERT(peer);
      const M hello = hello_of(c, 3);
      co_await peer->send(hello);
      (void)co_await peer->read();
      (void)co_await peer->conn.closed();
      co_await pause(50ms);
    }
    (void)co_await wait_event(a, [](const NetEvent&) { return false; }, 100ms);
    EXPECT_EQ(count_kind<event::VersionMismatch>(a), 1u);
    EXPECT_EQ(Computer::last_accept_error, "peer speaks protocol 3, we speak 4");
    auto m = copy_mismatches(*a.net);
    CO_ASSERT(m.count(c.id()) == 1u);
    EXPECT_EQ(m[c.id()].protocol, 3);
  });
}

TEST_F(SessionTest, APeerTakenOutDuringTheHandshakeIsRejected) {
  auto [sa, sc] = ordered_seeds();
  Computer& a = make("Alpha", sa);
  Computer& c = make("Charlie", sc);
  a.pair_with(c);
  a.serve();
  run(io, [&]() -> asio::awaitable<void> {
    auto peer = co_await raw_through_auth(c, a, false);
    CO_ASSERT(peer);
    auto auth = co_await peer->read();
    CO_ASSERT(auth && auth->is<M::Auth>());
    auto ready = co_await peer->read();
    CO_ASSERT(ready && ready->is<M::Ready>());
    a.opts.paired->write([&](PairedMap& m) { m.erase(c.id()); });
    const M ready_again(M::Ready{});
    co_await peer->send(ready_again);
    auto closed = co_await peer->conn.closed();
    EXPECT_EQ(closed.code, 1u);
    EXPECT_EQ(closed.reason, "rejected");
    co_await pause(50ms);
    EXPECT_EQ(Computer::last_accept_error, "Charlie was taken out of the trust group during the handshake");
  });
}

TEST_F(SessionTest, AStrangerThatDoesNotAskIsAnsweredNotPairedAndTheLogNamesWhoIsPaired) {
  auto [sa, sc] = ordered_seeds();
  Computer& a = make("Alpha", sa);
  Computer& c = make("Charlie", sc);
  const std::string friend_id(64, 'e');
  a.opts.paired->write([&](PairedMap& m) { m[friend_id] = Paired{"Echo"}; });
  a.serve();
  log::Capture lines("debug");
  run(io, [&]() -> asio::awaitable<void> {
    auto peer = co_await raw_through_auth(c, a, false);
    CO_ASSERT(peer);
    auto answer = co_await peer->read();
    CO_ASSERT(answer && answer->is<M::Rejected>());
    EXPECT_EQ(answer->get<M::Rejected>()->reason, "not paired");
    EXPECT_TRUE(lines.contains(fmt::format("rejecting {}: not paired; my paired = [{}]", identity::short_id(c.id()),
                                           identity::short_id(friend_id))));
  });
}

std::size_t in_handshake(const Computer& c) {
  return c.net->handshakes.with([](const auto& set) { return set.size(); });
}

// Waits, within a real-time limit, until `c` holds `want` connections in their handshake.
asio::awaitable<std::size_t> handshakes_settle(const Computer& c, std::size_t want) {
  for (int waited = 0; waited < 10000 && in_handshake(c) != want; waited += 2) co_await pause(2ms);
  co_return in_handshake(c);
}

TEST_F(SessionTest, AHandshakeHoldsItsSlotUntilTheSessionStartsOrItEnds) {
  auto [sa, sc] = ordered_seeds();
  Computer& a = make("Alpha", sa);
  Computer& c = make("Charlie", sc);
  a.serve();
  auto [p, q] = paired_two();
  run(io, [&]() -> asio::awaitable<void> {
    // A question waits on a person here: both sides are still in the handshake, and a refusal
    // frees both.
    start_ask(*c.net, a.id());
    c.heard(a);
    dial_pass(c.endpoint, c.opts, c.net);
    CO_ASSERT(co_await wait_event(a, is_kind<event::AskArrived>()));
    EXPECT_EQ(in_handshake(a), 1u);
    EXPECT_EQ(in_handshake(c), 1u);
    apply_let_in_answer(*a.net, *a.opts.paired, *a.opts.blocked, c.id(), LetInAnswer::NotNow);
    CO_ASSERT(co_await wait_event(c, is_kind<event::Refused>()));
    EXPECT_EQ(co_await handshakes_settle(a, 0), 0u);
    EXPECT_EQ(co_await handshakes_settle(c, 0), 0u);

    // A peer that goes quiet after opening its stream holds its slot; a hello of another
    // generation ends the handshake and frees it.
    auto peer = co_await raw_dial(c, a);
    CO_ASSERT(peer);
    EXPECT_EQ(co_await handshakes_settle(a, 1), 1u);
    const M old_hello = hello_of(c, 3);
    co_await peer->send(old_hello);
    (void)co_await peer->conn.closed();
    EXPECT_EQ(co_await handshakes_settle(a, 0), 0u);

    // A session that starts has given its slot back before the runtime hears of it.
    CO_ASSERT(co_await connect(p, q));
    EXPECT_EQ(in_handshake(p), 0u);
    EXPECT_EQ(in_handshake(q), 0u);
  });
}

}  // namespace
}  // namespace sk::net
