#include "app/ipc/decoder_feed.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>

namespace sk::core {

// The counter is waited on by address: a waiter sleeps until it moves or the
// time is up, which the standard's atomic wait cannot bound.
void wake_decoder(DecoderFeed& feed, bool all) {
  feed.wake.fetch_add(1);
  if (all)
    WakeByAddressAll(&feed.wake);
  else
    WakeByAddressSingle(&feed.wake);
}

void wait_decoder(DecoderFeed& feed, std::uint32_t seen, std::chrono::milliseconds limit) {
  // INFINITE is one past the longest bounded wait.
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1);
  WaitOnAddress(&feed.wake, &seen, sizeof seen, static_cast<DWORD>(ms));
}

}  // namespace sk::core
