// The session table's rules and the two ways of sending and handing over.

#include "core/net/state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include <fmt/format.h>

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

// With the runtime's handler installed, an input item is handled on the delivering thread
// while nothing waits; one delivered from inside a handler waits in the lane behind it, and
// so does everything after it until the lane's reader has handled it.
TEST(Delivering, InputIsHandledAtOnceWhileTheLaneIsEmpty) {
  Fixture f;
  auto [lane_tx, lane_rx] = kit::Channel<InputItem>::unbounded();
  std::vector<std::string> handled;
  set_input_lane(*f.net, std::move(lane_tx), [&](InputItem item) {
    const auto* e = item.second.get<M::Enter>();
    handled.push_back(e ? fmt::format("enter {}", e->x) : "leave");
    if (e && e->x == 2) deliver_incoming(*f.net, item.first, M::Leave{});
  });
  deliver_incoming(*f.net, kLarger, M::Enter{1, 0});
  EXPECT_EQ(handled, std::vector<std::string>{"enter 1"});
  EXPECT_EQ(lane_rx.try_recv().status, kit::RecvStatus::Empty);
  deliver_incoming(*f.net, kLarger, M::Enter{2, 0});
  deliver_incoming(*f.net, kLarger, M::Enter{3, 0});
  EXPECT_EQ(handled, (std::vector<std::string>{"enter 1", "enter 2"}));
  for (auto item = lane_rx.try_recv(); item; item = lane_rx.try_recv()) handle_lane_item(*f.net, std::move(*item.item));
  EXPECT_EQ(handled, (std::vector<std::string>{"enter 1", "enter 2", "leave", "enter 3"}));
  deliver_incoming(*f.net, kLarger, M::Enter{4, 0});
  EXPECT_EQ(handled.back(), "enter 4");
  // Other kinds still go to the loop.
  deliver_incoming(*f.net, kLarger, M::Ring{});
  EXPECT_EQ(handled.size(), 5u);
  EXPECT_TRUE(f.events.try_recv());
}

// Several computers at once, each sending a crossing (Enter, moves, Leave), with the lane's
// reader on a thread of its own: every computer's items are handled in the order it sent
// them, and never two at a time.
TEST(Delivering, EachComputersCrossingIsHandledInOrderOneAtATimeUnderLoad) {
  Fixture f;
  constexpr int kComputers = 4;
  constexpr int kMoves = 2000;
  auto [lane_tx, lane_rx] = kit::Channel<InputItem>::unbounded();
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::map<std::string, std::vector<std::string>> seen;  // touched by one handler at a time
  std::atomic<int> leaves{0};
  set_input_lane(*f.net, std::move(lane_tx), [&](InputItem item) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    std::string what = "leave";
    if (item.second.is<M::Enter>()) what = "enter";
    if (auto* m = item.second.get<M::MouseRelMove>()) what = fmt::format("{}", m->dx);
    seen[item.first].push_back(std::move(what));
    // Now and then a slower handling, so that deliveries find the turn taken.
    if (seen[item.first].size() % 97 == 0) std::this_thread::yield();
    inside.fetch_sub(1);
    if (item.second.is<M::Leave>()) leaves.fetch_add(1);
  });
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      if (auto item = lane_rx.try_recv())
        handle_lane_item(*f.net, std::move(*item.item));
      else
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  std::vector<std::thread> computers;
  for (int c = 0; c < kComputers; ++c)
    computers.emplace_back([&, c] {
      const std::string id(64, static_cast<char>('a' + c));
      deliver_incoming(*f.net, id, M::Enter{0, 0});
      for (int i = 1; i <= kMoves; ++i) deliver_incoming(*f.net, id, M::MouseRelMove{double(i), 0, 0});
      deliver_incoming(*f.net, id, M::Leave{});
    });
  for (auto& t : computers) t.join();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (leaves.load() < kComputers && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  reader.join();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(seen.size(), std::size_t(kComputers));
  std::vector<std::string> want{"enter"};
  for (int i = 1; i <= kMoves; ++i) want.push_back(fmt::format("{}", double(i)));
  want.push_back("leave");
  for (const auto& [id, got] : seen) EXPECT_EQ(got, want) << id.substr(0, 1);
}

}  // namespace
}  // namespace sk::net
