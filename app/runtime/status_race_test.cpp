// What the window shows of a ring and of the clipboard's note: when the change
// that ends one and a new one meet on two threads (also under ThreadSanitizer),
// and when the stop of a ring cannot be sent.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"

namespace sk::runtime {
namespace {

using namespace std::chrono_literals;

// A ring that comes in while the old one is being stopped is a ring that stands,
// named, with the overlay blinking.
TEST(StatusRace, ARingThatComesWhileTheLastStopsStandsWithItsRinger) {
  testing::Rig r;
  Runtime& rt = *r.rt;
  std::mutex blinks_mu;
  std::vector<bool> blinks;
  std::future<void> second;
  std::atomic<bool> armed{false};
  rt.features.overlay_wanted = [](bool) {};
  rt.features.overlay_curtain_up = [] { return false; };
  rt.features.overlay_blink = [&](bool on) {
    {
      std::lock_guard lock(blinks_mu);
      blinks.push_back(on);
    }
    if (on || !armed.exchange(false)) return;
    // The new ring, from another computer's message, while this stop is under way.
    second = std::async(std::launch::async, [&] { ring_from_peer(rt, "b", true); });
    // Where the stop leaves room for it, it is over before the stop is; where it
    // does not, it waits for the stop and this wait runs out.
    (void)second.wait_for(2s);
  };
  ring_from_peer(rt, "a", true);
  armed = true;
  stop_ringing(rt);
  second.wait();

  const ui::Status s = snapshot_view(rt);
  EXPECT_TRUE(rt.ringing.load());
  EXPECT_TRUE(s.rung_by.has_value()) << "a ring goes on with nobody named as looking for this computer";
  std::lock_guard lock(blinks_mu);
  EXPECT_EQ(blinks, (std::vector<bool>{true, false, true}));
}

// "Stop ringing" for a computer gone since the ring went ends the ring shown here.
TEST(StatusRace, StoppingARingThatCannotBeSentEndsItHere) {
  testing::Rig r;
  Runtime& rt = *r.rt;
  auto [out_tx, out_rx] = kit::Channel<protocol::Message>::unbounded();
  auto [blob_tx, blob_rx] = kit::Channel<net::BulkChunk>::unbounded();
  auto [video_tx, video_rx] = kit::Channel<net::VideoItem>::unbounded();
  auto [end_tx, end_rx] = kit::Watch<bool>::make(false);
  const auto session = net::register_session(*rt.net, "o", std::move(out_tx), std::move(blob_tx),
                                             std::move(video_tx), {}, std::move(end_tx), true,
                                             net::Link{1, true, std::nullopt, false}, false);
  ring_peer(rt, "o", true);
  ASSERT_EQ(snapshot_view(rt).ringing.count("o"), 1u);
  net::unregister_session(*rt.net, "o", session.serial);  // it went away
  ring_peer(rt, "o", false);
  EXPECT_EQ(snapshot_view(rt).ringing.count("o"), 0u) << "still shown as ringing after Stop ringing";
}

// The tick that ends a note leaves no moment in which the note is over but still
// shown with its lock let go: a note set then would be wiped with it.
TEST(StatusRace, TheTickEndsTheClipboardNoteUnderBothLocks) {
  testing::Rig r;
  Runtime& rt = *r.rt;
  shared_clipboard::flash_status_note(rt, "Image from Office ready to paste");
  r.clock.advance(7s);

  std::unique_lock view(rt.view_mu);
  std::thread tick([&] { shared_clipboard::on_housekeeping(rt); });
  bool gap = false;
  // The tick waits here for the status lock; where it has let go of the note
  // lock first, the note's end is seen while the note still shows.
  for (int i = 0; i < 20000 && !gap; ++i) {
    std::unique_lock note(rt.clip->note_mu, std::try_to_lock);
    if (note.owns_lock() && !rt.clip->note_expires) gap = rt.status.clipboard.has_value();
    note = {};
    std::this_thread::yield();
  }
  view.unlock();
  tick.join();
  EXPECT_FALSE(gap) << "the tick let go of the note's lock before it took the note away: a note set now is wiped";
  EXPECT_FALSE(snapshot_view(rt).clipboard.has_value());

  // A new note after the tick stays for its 6 s.
  shared_clipboard::flash_status_note(rt, "Image from Studio ready to paste");
  r.clock.advance(5s);
  shared_clipboard::on_housekeeping(rt);
  EXPECT_EQ(snapshot_view(rt).clipboard, "Image from Studio ready to paste");
}

}  // namespace
}  // namespace sk::runtime
