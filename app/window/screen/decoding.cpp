#include "app/window/screen/decoding.h"

#include <thread>
#include <vector>

#include "core/base/log.h"
#include "core/kit/stages.h"
#include "platform/decode/decode.h"

namespace sk::decoding {

namespace {

constexpr std::string_view kTarget = "skerrivale::decoding";
constexpr auto kIdleWait = std::chrono::milliseconds(100);
constexpr auto kPredecessorWait = std::chrono::milliseconds(250);
constexpr std::size_t kDecoderStack = 2 * 1024 * 1024;

using Clock = std::chrono::steady_clock;
using Feed = core::DecoderFeed;

void send(Feed& v, ipc::Request r) {
  if (v.requests) (void)v.requests->send(std::move(r));
}


float millis(Clock::duration d) {
  float ms = std::chrono::duration<float>(d).count() * 1000.0f;
  return ms < 0 ? 0 : ms;
}

struct Start {
  ui::Incoming stream;
  std::shared_ptr<Feed> video;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> done;
  std::optional<Feed::Running> previous;
  DecoderOpener open;
};

void wait_for(std::optional<Feed::Running>& previous) {
  if (!previous) return;
  auto deadline = Clock::now() + kPredecessorWait;
  while (!previous->done->load()) {
    if (Clock::now() >= deadline) {
      log::warn(kTarget, "the window's last decoder did not stop in time; letting it finish by itself");
      previous->thread.detach();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (previous->thread.joinable()) previous->thread.join();
}

struct Popped {
  video::StreamPiece frame;
  std::optional<Clock::time_point> arrived;
};

std::optional<Popped> pop_frame(Feed& v, std::uint64_t id) {
  std::lock_guard lock(v.mu);
  if (!v.stream || *v.stream != id || v.receiver.ready.empty()) return std::nullopt;
  Popped p{std::move(v.receiver.ready.front()), std::nullopt};
  v.receiver.ready.pop_front();
  while (!v.timing.empty() && v.timing.front().first <= p.frame.seq) {
    if (v.timing.front().first == p.frame.seq) p.arrived = v.timing.front().second;
    v.timing.pop_front();
  }
  return p;
}

// Hands the pictures over while the stream is still this thread's.
void publish(Feed& v, std::uint64_t id, std::vector<video::DecodedPicture>& pictures, Clock::time_point start,
             Clock::time_point end, std::optional<Clock::time_point> arrived) {
  for (auto& pic : pictures) {
    std::uint64_t count = 0;
    {
      std::lock_guard lock(v.mu);
      if (!v.stream || *v.stream != id) return;
      std::lock_guard plock(v.picture_mu);
      v.picture = std::make_shared<const video::DecodedPicture>(std::move(pic));
      count = v.pictures.fetch_add(1) + 1;
    }
    {
      std::lock_guard lock(v.timing_mu);
      v.decode_timing = core::DecodeTiming{end, count, arrived ? millis(start - *arrived) : 0.0f, millis(end - start)};
    }
    if (v.repaint) v.repaint();
    kit::stages::mark(kit::stages::Stage::ScreenHanded);
  }
}

void decoder_body(Start s) {
  Feed& v = *s.video;
  const std::uint64_t id = s.stream.stream;
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag.store(true); }
  } done{*s.done};
  wait_for(s.previous);
  if (s.stop->load()) return;
  auto open = [&]() { return s.open(s.stream.width, s.stream.height, s.stream.codec); };
  auto decoder = open();
  if (s.stop->load()) return;
  if (!decoder) {
    report_failure(v, id, fmt::format("This computer could not open a decoder: {}", decoder.error().to_string()));
    return;
  }
  std::shared_ptr<video::VideoDecoder> dec = std::move(*decoder);
  ask_for_keyframe(v, id);
  bool in_step = false;
  int errors = 0;
  for (;;) {
    if (s.stop->load()) return;
    auto popped = pop_frame(v, id);
    if (!popped) {
      std::uint32_t seen = v.wake.load();
      popped = pop_frame(v, id);
      if (!popped) {
        core::wait_decoder(v, seen, kIdleWait);
        popped = pop_frame(v, id);
        if (!popped) continue;
      }
    }
    if (!popped->frame.key && !in_step) continue;
    auto start = Clock::now();
    const auto& bytes = *popped->frame.bytes;
    auto result = dec->feed(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    if (s.stop->load()) continue;
    in_step = result.ok();
    if (result) {
      kit::stages::mark(kit::stages::Stage::ScreenDecoded);
      publish(v, id, *result, start, Clock::now(), popped->arrived);
      errors = 0;
      continue;
    }
    const std::string why = result.error().to_string();
    if (errors >= 2) {
      report_failure(v, id, fmt::format("This computer could not decode that screen: {}", why));
      return;
    }
    log::warn(kTarget, "decoding failed: {}; opening the decoder again", why);
    auto again = open();
    if (s.stop->load()) continue;
    if (!again) {
      report_failure(v, id, fmt::format("This computer could not open a decoder: {}", again.error().to_string()));
      return;
    }
    dec = std::move(*again);
    ask_for_keyframe(v, id);
    ++errors;
  }
}

}  // namespace

void ask_for_keyframe(Feed& v, std::uint64_t stream) {
  {
    std::lock_guard lock(v.mu);
    if (!v.stream || *v.stream != stream) return;
    video::want_keyframe(v.receiver);
    if (!v.receiver.want_keyframe) return;
    v.receiver.want_keyframe = false;
    v.receiver.keyframe_asked = true;
  }
  send(v, ipc::req::Keyframe{stream});
}

void report_failure(Feed& v, std::uint64_t stream, const std::string& text) {
  log::warn(kTarget, "{}", text);
  send(v, ipc::req::DecoderFailed{stream, text});
}

void follow_watched(Feed& v, const std::optional<ui::Watching>& watching, DecoderOpener open) {
  std::optional<std::pair<std::string, std::uint32_t>> screen;
  std::optional<ui::Incoming> stream;
  if (watching) {
    screen = std::pair{watching->peer, watching->monitor};
    stream = watching->decode;
  }
  bool other_screen = false;
  {
    std::lock_guard lock(v.mu);
    if (screen == v.watched && stream == v.decode) return;
    other_screen = screen != v.watched;
    if (other_screen) v.receiver = video::StreamReceiver{};
    else video::reset_receiver(v.receiver);
    v.timing.clear();
    v.watched = screen;
    v.decode = stream;
    v.stream.reset();
    if (stream) v.stream = stream->stream;
  }
  core::wake_decoder(v, true);
  std::optional<Feed::Running> old;
  {
    std::lock_guard lock(v.thread_mu);
    old = std::exchange(v.thread, std::nullopt);
  }
  if (old) {
    old->stop->store(true);
    core::wake_decoder(v, true);
  }
  if (other_screen) {
    {
      std::lock_guard lock(v.picture_mu);
      v.picture.reset();
    }
    std::lock_guard lock(v.timing_mu);
    v.decode_timing.reset();
  }
  if (!stream) return;  // the old thread ends by itself
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  Start s{*stream, v.shared_from_this(), stop, done, std::move(old), std::move(open)};
  // The thread takes its start by a shared box, so a failed start still has it.
  auto box = std::make_shared<Start>(std::move(s));
  auto t = Thread::spawn("skerrivale-window-decoder", [box] { decoder_body(std::move(*box)); }, kDecoderStack);
  if (!t) {
    report_failure(v, stream->stream, fmt::format("Could not start a decoder thread: {}", t.error().to_string()));
    return;
  }
  std::lock_guard lock(v.thread_mu);
  v.thread = Feed::Running{stop, done, std::move(*t)};
}

void spawn_window_decoder(Feed& v, const std::optional<ui::Watching>& watching) {
  follow_watched(v, watching, [](std::uint32_t w, std::uint32_t h, std::string_view codec) {
    return decode::choose_decoder(w, h, codec);
  });
}

}  // namespace sk::decoding
