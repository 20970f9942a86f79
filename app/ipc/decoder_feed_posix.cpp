#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "app/ipc/decoder_feed.h"

namespace sk::core {

// The counter is a futex word of its own: a waiter sleeps until it moves or the
// time is up, which the standard's atomic wait cannot bound.
void wake_decoder(DecoderFeed& feed, bool all) {
  feed.wake.fetch_add(1);
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&feed.wake), FUTEX_WAKE_PRIVATE, all ? INT32_MAX : 1, nullptr,
          nullptr, 0);
}

void wait_decoder(DecoderFeed& feed, std::uint32_t seen, std::chrono::milliseconds limit) {
  timespec ts{static_cast<time_t>(limit.count() / 1000), static_cast<long>(limit.count() % 1000) * 1000000L};
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&feed.wake), FUTEX_WAIT_PRIVATE, seen, &ts, nullptr, 0);
}

}  // namespace sk::core
