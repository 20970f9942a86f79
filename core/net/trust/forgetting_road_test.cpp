// Unpairing everywhere over real sessions on loopback: the word spreads from the computer a
// person trusts, and from nobody else.

#include <gtest/gtest.h>

#include "core/net/net_test_util.h"

namespace sk::net {
namespace {

using namespace testing;
using quic::testing::run;

class Gossip : public ::testing::Test {
 public:
  void SetUp() override { log_from_env(); }
  void TearDown() override {
    for (auto& c : computers_) c->endpoint.close();
    for (int i = 0; i < 200; ++i) io.poll();
  }
  Computer& make(std::string name) {
    computers_.push_back(std::make_unique<Computer>(io, std::move(name), quic::testing::make_seed()));
    computers_.back()->serve();
    return *computers_.back();
  }
  asio::io_context io;

 private:
  std::vector<std::unique_ptr<Computer>> computers_;
};

auto connected_to(const std::string& id) {
  return [id](const NetEvent& e) {
    auto* c = std::get_if<event::Connected>(&e);
    return c && c->device.id == id;
  };
}

template <typename T>
auto about(const std::string& id) {
  return [id](const NetEvent& e) {
    auto* u = std::get_if<T>(&e);
    return u && u->id == id;
  };
}

// Whichever of the two dials, both see the session.
asio::awaitable<bool> connect(Computer& x, Computer& y) {
  x.heard(y);
  y.heard(x);
  dial_pass(x.endpoint, x.opts, x.net);
  dial_pass(y.endpoint, y.opts, y.net);
  const auto x_sees_y = connected_to(y.id());
  const auto y_sees_x = connected_to(x.id());
  const bool on_x = (co_await wait_event(x, x_sees_y)).has_value();
  const bool on_y = (co_await wait_event(y, y_sees_x)).has_value();
  co_return on_x && on_y;
}

// B was paired with A by a person, or only introduced to A: A unpairs X everywhere.
void unpair_everywhere(Gossip& t, bool b_trusts_a_by_hand) {
  Computer& a = t.make("Alpha");
  Computer& b = t.make("Bravo");
  Computer& x = t.make("Xray");
  a.pair_with(b);
  a.pair_with(x);
  b.pair_with(x);
  x.pair_with(b);
  b.opts.paired->write([&](PairedMap& m) {
    m[a.id()] = Paired{"Alpha", std::nullopt, false, !b_trusts_a_by_hand, 1};
  });
  run(t.io, [&]() -> asio::awaitable<void> {
    CO_ASSERT(co_await connect(a, b));
    CO_ASSERT(co_await connect(b, x));
    forget_computer(*a.net, *a.opts.paired, x.id(), true);
    // The ring travels behind the word on the same stream: once it is in, the word was taken.
    send_to_computer(*a.net, b.id(), M::Ring{});
    CO_ASSERT(co_await wait_event(b, [](const NetEvent& e) {
      auto* m = std::get_if<event::Message>(&e);
      return m && m->message.is<M::Ring>();
    }));
    if (!b_trusts_a_by_hand) {
      EXPECT_TRUE(is_paired(*b.opts.paired, x.id()));
      EXPECT_TRUE(copy_forgotten(*b.net).empty());
      EXPECT_TRUE(is_connected(*b.net, x.id()));
      co_return;
    }
    EXPECT_FALSE(is_paired(*b.opts.paired, x.id()));
    EXPECT_EQ(count_kind<event::Unpaired>(b), 1u);
    EXPECT_EQ(copy_forgotten(*b.net).count(x.id()), 1u);
    EXPECT_EQ(copy_forgotten_notes(*b.net).at(x.id()).by, a.id());
    // B passes the word on; X, told it was dropped, drops B in turn, and their session ends.
    const auto b_lost_x = about<event::Disconnected>(x.id());
    const auto x_dropped_b = about<event::Unpaired>(b.id());
    EXPECT_TRUE(co_await wait_event(b, b_lost_x));
    EXPECT_TRUE(co_await wait_event(x, x_dropped_b));
    EXPECT_FALSE(is_paired(*x.opts.paired, b.id()));
  });
}

TEST_F(Gossip, UnpairingEverywhereSpreadsFromAComputerAPersonLetIn) { unpair_everywhere(*this, true); }

TEST_F(Gossip, AnIntroducedOnlyComputerCannotUnpairOthers) { unpair_everywhere(*this, false); }

}  // namespace
}  // namespace sk::net
