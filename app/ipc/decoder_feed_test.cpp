#include "app/ipc/decoder_feed.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace sk::core {
namespace {

using namespace std::chrono_literals;

// Waits as the decoder thread does: until the counter moves. A wake-up that is
// lost leaves this waiting an hour, which the test's time-out reports.
void wait_for_move(DecoderFeed& feed, std::uint32_t seen) {
  while (feed.wake.load() == seen) wait_decoder(feed, seen, 1h);
}

TEST(DecoderFeed, WaitEndsAtTheLimitOrWhenTheCounterHasMoved) {
  DecoderFeed feed;
  wait_decoder(feed, 0, 5ms);  // nobody wakes it: the limit ends it
  wait_decoder(feed, 7, 1h);   // the counter does not read 7: no sleep at all
  wait_decoder(feed, 0, -1ms);
  SUCCEED();
}

TEST(DecoderFeed, AWakeReachesOneWaiterOrAll) {
  for (bool all : {false, true}) {
    DecoderFeed feed;
    const int waiters = all ? 3 : 1;
    std::vector<std::thread> threads;
    for (int i = 0; i < waiters; ++i) threads.emplace_back([&] { wait_for_move(feed, 0); });
    std::this_thread::sleep_for(20ms);  // most likely asleep by now; either way they must end
    wake_decoder(feed, all);
    for (auto& t : threads) t.join();
    EXPECT_EQ(feed.wake.load(), 1u);
  }
}

}  // namespace
}  // namespace sk::core
