/*
 * Checks that the channel delivers items in order, reports full and closed correctly and hands
 * back what it could not send. The receiver runs as a blocked thread or as a coroutine, and both
 * must see the same sequence: the items sent, then nullopt once the last sender is gone. Tests end
 * a side by assigning an empty Sender or Receiver over it, so a sender left alive would keep a
 * receive loop waiting.
 */
#include "core/kit/channel.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/kit/task.h"

namespace sk::kit {
namespace {

using namespace std::chrono_literals;

// The receiver waits (blocked on a thread, or suspended in a coroutine) when
// the last of two senders goes; it first gets what was sent, then "closed".
TEST(Channel, LastSenderGoneWakesWaitingReceiver) {
  for (bool awaiting : {false, true}) {
    SCOPED_TRACE(awaiting ? "awaiting" : "blocked");
    auto [tx, rx] = Channel<std::string>::unbounded();
    Sender<std::string> tx2 = tx;
    std::vector<std::optional<std::string>> got;
    std::atomic<bool> started{false};
    auto rt = Runtime::start("kit-test", 1);
    ASSERT_TRUE(rt.ok());
    std::thread receiver;
    Task task;
    if (awaiting) {
      // The lambda captures nothing and takes references as parameters: the closure is a temporary
      // that dies after this statement, while parameters live in the coroutine's frame. The
      // objects referred to outlive it because the task is joined below.
      task = spawn((*rt)->executor(), [](Receiver<std::string>& rx, auto& got, auto& started) -> asio::awaitable<void> {
        started = true;
        for (;;) {
          auto v = co_await rx.async_recv();
          got.push_back(v);
          if (!v) co_return;
        }
      }(rx, got, started));
    } else {
      receiver = std::thread([&, &rx = rx] {
        started = true;
        for (;;) {
          auto v = rx.recv();
          got.push_back(v);
          if (!v) return;
        }
      });
    }
    while (!started) std::this_thread::yield();
    tx.send("a");
    // One of two senders goes; the channel must stay open for "b" from the other.
    tx = Sender<std::string>();
    tx2.send("b");
    tx2 = Sender<std::string>();
    if (awaiting) task.join(); else receiver.join();
    EXPECT_EQ(got, (std::vector<std::optional<std::string>>{"a", "b", std::nullopt}));
  }
}

TEST(Channel, BoundedTrySendTellsFullFromClosed) {
  auto [tx, rx] = Channel<int>::bounded(2);
  struct Step {
    const char* what;
    int action;  // 0 send, 1 receive, 2 drop the receiver
    SendStatus want;
  };
  // want is read only for sends. In the last step two items still count against the capacity, so
  // the answer is Closed only because the push checks the receiver before the room.
  const Step steps[] = {
      {"first fits", 0, SendStatus::Sent},   {"second fits", 0, SendStatus::Sent},
      {"third is full", 0, SendStatus::Full}, {"one taken", 1, SendStatus::Sent},
      {"room again", 0, SendStatus::Sent},   {"full again", 0, SendStatus::Full},
      {"receiver gone", 2, SendStatus::Sent}, {"closed, not full", 0, SendStatus::Closed},
  };
  int n = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.action == 1) {
      EXPECT_TRUE(rx.try_recv());
    } else if (s.action == 2) {
      rx = Receiver<int>();
    } else {
      auto r = tx.try_send(++n);
      EXPECT_EQ(r.status(), s.want);
      if (!r.sent()) {
        EXPECT_EQ(r.item(), n);  // handed back
      }
    }
  }
}

TEST(Channel, SendToGoneReceiverHandsItemBack) {
  auto [tx, rx] = Channel<std::unique_ptr<int>>::unbounded();
  rx = Receiver<std::unique_ptr<int>>();
  auto r = tx.send(std::make_unique<int>(7));
  ASSERT_TRUE(r.closed());
  EXPECT_EQ(*r.take(), 7);
  EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, SenderWaitingForRoomLearnsReceiverGone) {
  auto [tx, rx] = Channel<int>::bounded(1);
  ASSERT_TRUE(tx.try_send(1));
  std::atomic<int> status{-1};
  std::thread sender([&, tx = tx]() mutable { status = static_cast<int>(tx.send(2).status()); });
  // The sender may already be waiting for room or not have started. Either way its next try_send
  // finds the receiver gone, so the result does not depend on timing.
  rx = Receiver<int>();
  sender.join();
  EXPECT_EQ(status, static_cast<int>(SendStatus::Closed));
}

TEST(Channel, DrainDiscardsWhatWaitsAndFreesRoom) {
  for (std::size_t cap : {0, 3}) {
    SCOPED_TRACE(cap ? "bounded" : "unbounded");
    auto [tx, rx] = cap ? Channel<int>::bounded(cap) : Channel<int>::unbounded();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.try_send(i));
    if (cap) {
      EXPECT_TRUE(tx.try_send(3).full());
    }
    EXPECT_EQ(rx.try_recv().item, 0);  // the rest is now the receiver's batch
    ASSERT_TRUE(tx.try_send(4));       // the batch holds 1 and 2, the queue 4
    // Bounded, the shared count went from 3 to 2 and back to 3. Unbounded, it covers the queue
    // alone, so size() adds the batch: 1 + 2.
    EXPECT_EQ(rx.size(), 3u);
    EXPECT_EQ(rx.drain(), 3u);
    EXPECT_EQ(rx.size(), 0u);
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);
    EXPECT_TRUE(tx.try_send(5));
    EXPECT_EQ(rx.try_recv().item, 5);
  }
}

// Each producer's items arrive in order, so a value that is not the next one
// expected from its producer is a loss or a duplicate.
void many_producers(std::size_t capacity, int per_producer, bool awaiting) {
  constexpr int kProducers = 8;
  auto [tx, rx] = capacity ? Channel<std::uint64_t>::bounded(capacity) : Channel<std::uint64_t>::unbounded();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, per_producer, tx = tx]() mutable {
      for (int i = 0; i < per_producer; ++i) {
        // The producer sits in the high 32 bits and its running index in the low 32: producer 3,
        // item 5 is 0x300000005.
        auto r = tx.send((static_cast<std::uint64_t>(p) << 32) | static_cast<std::uint32_t>(i));
        ASSERT_TRUE(r.sent());
      }
    });
  }
  // Without this the channel would never close and the receive loop below would not end.
  tx = Sender<std::uint64_t>();
  std::vector<int> next(kProducers, 0);
  std::uint64_t bad = 0;
  auto take = [&](std::uint64_t v) {
    auto p = static_cast<std::size_t>(v >> 32);
    // After a loss next[p] stays put, so every later item of that producer counts as bad too; a
    // single repeat counts once.
    if (p >= next.size() || static_cast<int>(v & 0xffffffff) != next[p]) {
      ++bad;
    } else {
      ++next[p];
    }
  };
  if (awaiting) {
    asio::io_context io;
    asio::co_spawn(io, [&, &rx = rx]() -> asio::awaitable<void> {
      while (auto v = co_await rx.async_recv()) take(*v);
    }, asio::detached);
    io.run();
  } else {
    while (auto v = rx.recv()) take(*v);
  }
  // Joined only after receiving, since producers on a bounded channel wait for room that the
  // receiver makes.
  for (auto& t : producers) t.join();
  EXPECT_EQ(bad, 0u);
  // Items lost at the very end leave bad at 0 and show only in these counts.
  EXPECT_EQ(next, std::vector<int>(kProducers, per_producer));
}

TEST(Channel, EightProducersMillionEachNoneLostOrDuplicated) { many_producers(0, 1'000'000, false); }
TEST(Channel, EightProducersIntoSmallBoundedChannelAwaited) { many_producers(16, 20'000, true); }

}  // namespace
}  // namespace sk::kit
