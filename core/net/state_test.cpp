// The session table's rules and the two ways of sending and handing over.

#include "core/net/state.h"

#include <gtest/gtest.h>

#include "core/base/log.h"

namespace sk::net {
namespace {

using M = protocol::Message;

std::array<std::uint8_t, 32> key_of(std::uint8_t b) {
  std::array<std::uint8_t, 32> k{};
  k.fill(b);
  return k;
}

struct Fixture {
  explicit Fixture(std::uint8_t own = 0x11) {
    auto [tx, rx] = kit::Channel<NetEvent>::unbounded();
    events = std::move(rx);
    net = new_net_state(key_of(own), std::nullopt, std::move(tx), clock);
  }
  struct Session {
    kit::Receiver<M> outgoing;
    kit::WatchReceiver<bool> ended;
    Registered reg;
  };
  Session add(const std::string& id, bool dialled_here, std::optional<Link> path = std::nullopt,
              bool direct_redial = false) {
    auto [out_tx, out_rx] = kit::Channel<M>::bounded(kOutgoingCapacity);
    auto [blob_tx, blob_rx] = kit::Channel<BulkChunk>::bounded(kBlobRequestCapacity);
    auto [video_tx, video_rx] = kit::Channel<VideoItem>::bounded(kVideoRequestCapacity);
    auto [end_tx, end_rx] = kit::Watch<bool>::make(false);
    auto reg = register_session(*net, id, std::move(out_tx), std::move(blob_tx), std::move(video_tx), {},
                                std::move(end_tx), dialled_here, path, direct_redial);
    return {std::move(out_rx), std::move(end_rx), reg};
  }
  ManualClock clock;
  kit::Receiver<NetEvent> events;
  SharedNet net;
};

const std::string kLarger(64, 'f');
const std::string kSmaller(64, '0');

TEST(SessionTable, TheConnectionTheSmallerIdDialledStaysWhateverTheOrder) {
  // Here is the smaller id (0x11.. < ff..): our dial is the preferred one.
  for (bool dialled_first : {true, false}) {
    Fixture f;
    auto first = f.add(kLarger, dialled_first);
    auto second = f.add(kLarger, !dialled_first);
    ASSERT_TRUE(first.reg.registered);
    EXPECT_EQ(first.reg.serial, 1u);
    if (dialled_first) {
      EXPECT_FALSE(second.reg.registered);
      EXPECT_FALSE(first.ended.borrow());
    } else {
      EXPECT_TRUE(second.reg.registered);
      EXPECT_EQ(second.reg.serial, 2u);
      EXPECT_TRUE(first.ended.borrow());
      EXPECT_FALSE(unregister_session(*f.net, kLarger, first.reg.serial));
      EXPECT_TRUE(is_connected(*f.net, kLarger));
    }
  }
  // Against a smaller id the other side's dial is preferred.
  Fixture f;
  auto accepted = f.add(kSmaller, false);
  auto dialled = f.add(kSmaller, true);
  EXPECT_TRUE(accepted.reg.registered);
  EXPECT_FALSE(dialled.reg.registered);
}

TEST(SessionTable, DirectRedialOverADirectPathReplacesAPreferredSession) {
  Fixture f;
  auto relayed = f.add(kLarger, true);
  Link direct{5, true, std::nullopt, false};
  auto redial = f.add(kLarger, false, direct, true);
  EXPECT_TRUE(redial.reg.registered);
  EXPECT_TRUE(relayed.ended.borrow());
  // Without a known direct path the preference rule holds.
  Fixture g;
  auto kept = g.add(kLarger, true);
  auto refused = g.add(kLarger, false, std::nullopt, true);
  EXPECT_FALSE(refused.reg.registered);
}

TEST(SessionTable, EndAndLookups) {
  Fixture f;
  end_session(*f.net, kLarger);  // no entry: nothing
  auto s = f.add(kLarger, true);
  end_session(*f.net, kLarger);
  EXPECT_TRUE(s.ended.borrow());
  EXPECT_TRUE(is_connected(*f.net, kLarger));
  EXPECT_EQ(std::get<std::string>(video_channel_of(*f.net, kSmaller)), "That computer is not connected.");
  EXPECT_EQ(std::get<std::string>(video_channel_of(*f.net, kLarger)), "Still working out how this computer is reached.");
  EXPECT_TRUE(blob_channel_of(*f.net, kLarger));
  EXPECT_FALSE(round_trip_of(*f.net, kLarger));
  EXPECT_EQ(connected_ids(*f.net), std::vector<std::string>{kLarger});
  EXPECT_TRUE(unregister_session(*f.net, kLarger, s.reg.serial));
  EXPECT_FALSE(is_connected(*f.net, kLarger));
}

TEST(Sending, AFullQueueEndsTheSessionWithOneWarning) {
  Fixture f;
  auto s = f.add(kLarger, true);
  EXPECT_FALSE(send_to_computer(*f.net, kSmaller, M::Ring{}));
  log::Capture logs("warn");
  for (std::size_t i = 0; i < kOutgoingCapacity; ++i) ASSERT_TRUE(send_to_computer(*f.net, kLarger, M::Ring{}));
  EXPECT_FALSE(send_to_computer(*f.net, kLarger, M::Ring{}));
  EXPECT_FALSE(send_to_computer(*f.net, kLarger, M::Ring{}));
  send_to_all(*f.net, M::Ring{});
  const std::string line = "ffffffffff is not reading what it is sent; ending the session";
  auto text = logs.text();
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line), text.rfind(line)) << "logged more than once";
  EXPECT_TRUE(s.ended.borrow());
  EXPECT_TRUE(is_connected(*f.net, kLarger));
}

TEST(Sending, SendToAllReachesEverySessionButTheFullOne) {
  Fixture f;
  auto a = f.add(std::string(64, 'a'), true);
  auto b = f.add(std::string(64, 'b'), true);
  auto [out_tx, out_rx] = kit::Channel<M>::bounded(1);
  auto [end_tx, end_rx] = kit::Watch<bool>::make(false);
  ASSERT_TRUE(register_session(*f.net, std::string(64, 'c'), std::move(out_tx), {}, {}, {}, std::move(end_tx), true,
                               std::nullopt, false)
                  .registered);
  send_to_all(*f.net, M::Ring{});
  send_to_all(*f.net, M::Ring{});
  EXPECT_EQ(a.outgoing.drain(), 2u);
  EXPECT_EQ(b.outgoing.drain(), 2u);
  EXPECT_TRUE(end_rx.borrow());
}

TEST(Delivering, InputKindsTakeTheLaneOnceInstalled) {
  Fixture f;
  deliver_incoming(*f.net, kLarger, M::Key{});
  auto ev = f.events.try_recv();
  ASSERT_TRUE(ev);
  ASSERT_EQ(ev.item->index(), 15u);
  auto [lane_tx, lane_rx] = kit::Channel<std::pair<std::string, M>>::unbounded();
  set_input_lane(*f.net, std::move(lane_tx));
  auto [second_tx, second_rx] = kit::Channel<std::pair<std::string, M>>::unbounded();
  set_input_lane(*f.net, std::move(second_tx));
  EXPECT_EQ(second_rx.try_recv().status, kit::RecvStatus::Closed);
  deliver_incoming(*f.net, kLarger, M::Key{});
  deliver_incoming(*f.net, kLarger, M::Ring{});
  auto lane = lane_rx.try_recv();
  ASSERT_TRUE(lane);
  EXPECT_EQ(lane.item->first, kLarger);
  EXPECT_TRUE(lane.item->second.is<M::Key>());
  auto other = f.events.try_recv();
  ASSERT_TRUE(other);
  EXPECT_TRUE(std::get<event::Message>(*other.item).message.is<M::Ring>());
  // The runtime gone: dropped quietly.
  f.events = {};
  deliver_incoming(*f.net, kLarger, M::Ring{});
}

}  // namespace
}  // namespace sk::net
