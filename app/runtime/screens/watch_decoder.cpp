// Decoding the watched screen here: the thread that turns the stream's frames into
// the newest picture, its keyframe asks, its reopening after a failure, and the end
// of the watch when this computer cannot show the picture.

#include "app/runtime/screens/watch_decoder.h"

#include <chrono>
#include <thread>

#include "app/runtime/screens/driven.h"
#include "app/runtime/runtime.h"
#include "core/base/log.h"
#include "core/kit/stages.h"

namespace sk::runtime {

namespace {

using M = protocol::Message;
using namespace std::chrono_literals;

// The control of the decoder thread this code runs on, if any.
thread_local const DecoderControl* running_here = nullptr;

// Equal or reversed times give 0, so a wait or decode time is never negative.
float ms_between(Instant from, Instant to) {
  if (to <= from) return 0.0f;
  return std::chrono::duration<float, std::milli>(to - from).count();
}

// The oldest whole frame of this thread's stream, waiting up to 100 ms for one.
std::optional<video::StreamPiece> next_frame(Runtime& rt, const DecoderControl& control) {
  auto& sc = rt.screens;
  auto pop = [&]() -> std::optional<video::StreamPiece> {
    auto& w = sc.watching;
    // A thread left over from an earlier stream finds another number here and takes nothing, so it
    // cannot steal frames from its successor.
    if (!w || w->stream != control.stream || w->queue.ready.empty()) return std::nullopt;
    video::StreamPiece p = std::move(w->queue.ready.front());
    w->queue.ready.pop_front();
    return p;
  };
  std::uint32_t seen;
  {
    std::lock_guard lock(sc.watching_mu);
    if (auto p = pop()) return p;
    // Read while the watch lock is still held, just after the queue was found empty. If the word
    // is raised before the wait begins, it already differs from `seen` and the wait ends at once
    // instead of missing the wake-up.
    seen = sc.decoder_word.load();
  }
  {
    std::unique_lock lock(sc.decoding.wait_mu);
    sc.decoding.wait_cv.wait_for(lock, 100ms, [&] { return sc.decoder_word.load() != seen || control.stop.load(); });
  }
  std::lock_guard lock(sc.watching_mu);
  // Tried after a timeout as well. An empty result sends the caller round its loop, where it looks
  // at the stop flag and the runtime again.
  return pop();
}

// When the frame arrived: the arrivals up to it are consumed; without its own entry
// it counts as arriving when its decoding starts.
Instant arrival_of(Runtime& rt, std::uint64_t frame, Instant start) {
  std::lock_guard lock(rt.screens.watching_mu);
  Instant at = start;
  auto& w = rt.screens.watching;
  if (!w) return at;
  // Relies on arrivals being in ascending frame order. With entries 3, 4 and 5 and frame 4, entry
  // 3 is discarded, entry 4 gives the time and entry 5 stays for later.
  while (!w->arrivals.empty() && w->arrivals.front().first <= frame) {
    if (w->arrivals.front().first == frame) at = w->arrivals.front().second;
    w->arrivals.pop_front();
  }
  return at;
}

// One feed may yield several pictures or none. Each gets its own count, while all from one feed
// share the same wait and decode times. The picture and timing locks are taken one after the
// other, never together.
void publish(Runtime& rt, std::vector<video::DecodedPicture> pictures, Instant arrival, Instant start, Instant end) {
  auto& d = rt.screens.decoding;
  for (auto& p : pictures) {
    auto shown = std::make_shared<const video::DecodedPicture>(std::move(p));
    const std::uint64_t count = d.decoded.fetch_add(1) + 1;
    {
      std::lock_guard lock(d.picture_mu);
      // After the swap `shown` holds the previous picture, and the count changes under the same
      // lock, so latest_picture never pairs a picture with another one's count.
      std::swap(d.latest, shown);
      d.latest_count = count;
    }
    shown.reset();  // the older picture goes outside the lock
    {
      std::lock_guard lock(d.timing_mu);
      d.timing = DecodeTiming{end, count, ms_between(arrival, start), ms_between(start, end)};
    }
    mark_view_changed(rt);
    kit::stages::mark(kit::stages::Stage::ScreenHanded);
  }
}

Result<std::shared_ptr<video::VideoDecoder>> open_decoder(Runtime& rt, const std::string& codec, std::uint32_t width,
                                                          std::uint32_t height) {
  if (!rt.platform) return Error("no platform to decode with");
  return rt.platform->choose_decoder(width, height, codec);
}

// Opens a decoder, asks for a keyframe, then feeds frames until told to stop. The runtime is held
// strongly only during the opening and within each round, so this thread does not keep it alive
// for the whole watch. The decoder belongs to this thread alone.
void decoder_thread(const std::weak_ptr<Runtime>& weak, const std::shared_ptr<DecoderControl>& control,
                    const std::string& codec, std::uint32_t width, std::uint32_t height) {
  running_here = control.get();
  std::shared_ptr<video::VideoDecoder> decoder;
  {
    auto rt = weak.lock();
    if (!rt) return;
    auto opened = open_decoder(*rt, codec, width, height);
    if (!opened.ok()) {
      // If a stop was already requested, the failure stays silent; reporting it could end a newer
      // watch or show an error for one the person has closed.
      if (!control->stop.load())
        watching::stop_watching_with(*rt, fmt::format("This computer could not open a decoder: {}", opened.error()));
      return;
    }
    decoder = std::move(*opened);
    if (control->stop.load()) return;
    watching::decoder_wants_keyframe(*rt);
  }
  bool synced = false;
  int failures = 0;
  while (!control->stop.load()) {
    auto rt = weak.lock();
    if (!rt) return;
    auto frame = next_frame(*rt, *control);
    // Leaving the round also releases the runtime, which may be destroyed at this point; the next
    // lock of the weak pointer then fails and the thread ends.
    if (!frame) continue;
    // Nothing is decoded after an open until a keyframe arrives.
    if (!frame->key && !synced) continue;
    const Instant start = rt->clock->now();
    // Frames skipped for want of a keyframe never get here; their older arrival entries are
    // cleared by this call for a later frame.
    const Instant arrival = arrival_of(*rt, frame->seq, start);
    auto decoded = decoder->feed(*frame->bytes);
    // A stop may have come while the decoder was working. The result is then dropped, neither
    // published nor treated as a failure.
    if (control->stop.load()) return;
    if (decoded.ok()) {
      kit::stages::mark(kit::stages::Stage::ScreenDecoded);
      publish(*rt, std::move(*decoded), arrival, start, rt->clock->now());
      // Set by any successful feed, even one that returned no picture yet. Clearing the failure
      // count as well means that only failures in a row add up.
      synced = true;
      failures = 0;
      continue;
    }
    // The first failure finds 0 and the second finds 1, and both reopen the decoder; the third
    // finds 2 and ends the watch.
    if (failures > 1) {
      watching::stop_watching_with(*rt, fmt::format("This computer could not decode that screen: {}", decoded.error()));
      return;
    }
    log::warn(kWatchTarget, "decoding failed: {}; opening the decoder again", decoded.error());
    // The failed decoder is released before another is opened, so the two never exist side by
    // side.
    decoder.reset();
    auto reopened = open_decoder(*rt, codec, width, height);
    if (control->stop.load()) return;
    if (!reopened.ok()) {
      watching::stop_watching_with(*rt, fmt::format("This computer could not open a decoder: {}", reopened.error()));
      return;
    }
    decoder = std::move(*reopened);
    watching::decoder_wants_keyframe(*rt);
    failures += 1;
    // The new decoder knows none of the earlier frames, so frames that are not keyframes are
    // discarded again until the requested keyframe arrives.
    synced = false;
  }
}

}  // namespace

WatchDecoding::~WatchDecoding() {
  if (!running) return;
  // The thread holds the runtime while it waits here, so it is between two rounds and
  // ends at its next look.
  running->first->stop.store(true);
  // Waiting is no option here: the decoder thread may hold the last reference to the runtime, in
  // which case this destructor runs on that very thread. The control block outlives the runtime
  // because the thread's body has its own reference.
  running->second.detach();
}

namespace watching {

void wake_decoder(Runtime& rt, bool all) {
  auto& d = rt.screens.decoding;
  {
    std::lock_guard lock(d.wait_mu);
    // Raised under the lock the waiter holds while testing its condition, so the change cannot
    // fall between that test and the sleep and be missed.
    rt.screens.decoder_word.fetch_add(1);
  }
  if (all) d.wait_cv.notify_all();
  else d.wait_cv.notify_one();
}

Result<void> start_decoder_thread(Runtime& rt, std::uint64_t stream, std::string codec, std::uint32_t width,
                                  std::uint32_t height) {
  auto control = std::make_shared<DecoderControl>();
  control->stream = stream;
  // A weak reference keeps the thread from prolonging the runtime's life. The runtime must be
  // owned by a shared_ptr, otherwise the thread finds nothing to lock and ends at once.
  std::weak_ptr<Runtime> weak = rt.weak_from_this();
  auto body = [weak, control, codec = std::move(codec), width, height] {
    try {
      decoder_thread(weak, control, codec, width, height);
    } catch (const std::exception& e) {
      log::error(kWatchTarget, "the decoder thread failed: {}", e.what());
    } catch (...) {
      log::error(kWatchTarget, "the decoder thread failed");
    }
    // Reached after a normal end, an early return and a caught exception alike;
    // stop_decoder_thread waits for this flag before it joins.
    control->finished.store(true);
  };
  auto thread = Thread::spawn("skerrivale-decoder", std::move(body));
  // On failure nothing is stored, so `running` keeps whatever it held before.
  if (!thread.ok()) return thread.error();
  std::lock_guard lock(rt.screens.decoding.handle_mu);
  // An older handle still here is let go without waiting.
  rt.screens.decoding.running.emplace(std::move(control), std::move(*thread));
  return {};
}

void stop_decoder_thread(Runtime& rt) {
  auto& d = rt.screens.decoding;
  std::optional<std::pair<std::shared_ptr<DecoderControl>, Thread>> r;
  {
    std::lock_guard lock(d.handle_mu);
    // Taking the handle out under the lock leaves a second caller with nothing to stop, and the
    // wait below does not block others on handle_mu.
    r = std::exchange(d.running, std::nullopt);
  }
  if (!r) return;
  auto& [control, thread] = *r;
  control->stop.store(true);
  // Comes after the stop flag is set, so the woken thread sees it; without the wake-up it could
  // sleep for up to 100 ms more.
  wake_decoder(rt, true);
  // On the decoder thread itself `finished` cannot become true before this call returns, so
  // waiting would use up the whole 250 ms for nothing.
  if (running_here == control.get()) {
    thread.detach();  // it leaves its loop when this call returns to it
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + 250ms;
  while (!control->finished.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  if (control->finished.load()) {
    // The body has already set its last flag, so the join has next to nothing left to wait for.
    thread.join();
    return;
  }
  log::warn(kWatchTarget, "the decoder did not stop in time; letting it finish by itself");
  thread.detach();
}

void decoder_wants_keyframe(Runtime& rt) {
  std::unique_lock lock(rt.screens.watching_mu);
  auto& w = rt.screens.watching;
  if (!w) return;
  video::want_keyframe(w->queue);
  // Both flags are set after the call above and so have the last word: the ask counts as made,
  // because it is sent directly below.
  w->queue.keyframe_asked = true;
  w->queue.want_keyframe = false;
  // Copied because the session may be replaced or removed once the lock is released, and the
  // message is sent without holding it.
  const std::string peer = w->shown.peer;
  const std::uint32_t monitor = w->shown.monitor;
  lock.unlock();
  if (!net::send_to_computer(*rt.net, peer, M{M::MirrorKeyframe{monitor}}))
    log::debug(kWatchTarget, "dropping message for disconnected peer {}", peer);
}

// The steps take their locks one at a time, with none held while sending. Without a current
// session no stop message goes out, but the error is still stored and shown.
void stop_watching_with(Runtime& rt, const std::string& text) {
  log::warn(kWatchTarget, "{}", text);
  std::optional<WatchSession> gone;
  {
    std::lock_guard lock(rt.screens.watching_mu);
    // The session leaves under the lock, so if two callers meet here only one of them gets it and
    // sends the stop.
    gone = std::exchange(rt.screens.watching, std::nullopt);
  }
  if (gone) {
    // The watched computer gets the fixed reason; the details stay here.
    M stop{M::MirrorStop{gone->shown.monitor, "This computer could not show the picture.", false}};
    if (!net::send_to_computer(*rt.net, gone->shown.peer, std::move(stop)))
      log::debug(kWatchTarget, "dropping message for disconnected peer {}", gone->shown.peer);
  }
  wake_decoder(rt, true);
  drop_latest_picture(rt);
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.watch_error = text;
  }
  driven::republish(rt);
}

std::pair<std::shared_ptr<const video::DecodedPicture>, std::uint64_t> latest_picture(Runtime& rt) {
  std::lock_guard lock(rt.screens.decoding.picture_mu);
  // Dropping the picture does not reset the count, so a null picture can come with the count of
  // the last one shown.
  return {rt.screens.decoding.latest, rt.screens.decoding.latest_count};
}

void drop_latest_picture(Runtime& rt) {
  // Declared before the lock so that it is destroyed after it: if this was the last reference, the
  // picture is freed with picture_mu already released.
  std::shared_ptr<const video::DecodedPicture> gone;
  std::lock_guard lock(rt.screens.decoding.picture_mu);
  gone = std::exchange(rt.screens.decoding.latest, nullptr);
}

// Returns a copy. Dropping the picture does not clear it, so the last picture's times remain
// readable afterwards.
DecodeTiming decode_timing(Runtime& rt) {
  std::lock_guard lock(rt.screens.decoding.timing_mu);
  return rt.screens.decoding.timing;
}

}  // namespace watching

}  // namespace sk::runtime
