// The thin window's decoder thread: real H.264 frames through the receive
// buffer become pictures; keyframes are asked for on opening and after each
// failed decode; the third failure in a row ends it with the reason; a status
// that names the same stream changes nothing.
#include "app/window/screen/decoding.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/window/screen/encoded_frames.h"
#include "core/kit/channel.h"
#include "platform/picture/picture.h"

namespace sk::decoding {
namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
bool eventually(F f) {
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!f()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct Rig {
  std::shared_ptr<core::DecoderFeed> feed = std::make_shared<core::DecoderFeed>();
  kit::Receiver<ipc::Request> rx;
  std::vector<ipc::Request> sent;
  std::atomic<int> repaints{0};
  Rig() {
    auto [tx, r] = kit::Channel<ipc::Request>::unbounded();
    rx = std::move(r);
    feed->requests = std::move(tx);
    feed->repaint = [this] { ++repaints; };
  }
  ~Rig() {
    follow_watched(*feed, std::nullopt, nullptr);
    // The last thread ends within its idle wait once told to stop.
    eventually([&] { return feed.use_count() == 1; });
  }
  void take() {
    while (auto r = rx.try_recv()) sent.push_back(std::move(*r.item));
  }
  template <typename T>
  int count() {
    take();
    int n = 0;
    for (auto& r : sent) n += std::holds_alternative<T>(r);
    return n;
  }
  void frame(std::uint64_t stream, std::uint64_t seq, const std::vector<std::uint8_t>& bytes, bool key) {
    std::string_view b(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (core::route_video_frame(*feed, core::VideoHeader{stream, seq, 0, key}, b))
      (void)feed->requests->send(ipc::req::Keyframe{stream});
  }
};

ui::Watching watching(std::string peer, std::uint32_t monitor, std::uint64_t stream, std::uint32_t w = 320,
                      std::uint32_t h = 240) {
  ui::Watching x;
  x.peer = std::move(peer);
  x.monitor = monitor;
  x.decode = ui::Incoming{stream, w, h, "h264"};
  return x;
}

struct FakeDecoder : video::VideoDecoder {
  std::function<Result<std::vector<video::DecodedPicture>>()> next;
  std::atomic<int>* fed = nullptr;
  Result<std::vector<video::DecodedPicture>> feed(std::span<const std::uint8_t>) override {
    if (fed) ++*fed;
    return next();
  }
};

video::DecodedPicture tiny() { return video::MemoryPicture{{16}, {128, 128}, 1, 1}; }

TEST(WindowDecoder, RealFramesBecomePicturesForTheWatchedStream) {
  auto frames = window::testing::encode_flat(320, 240, 6, 120, 90, 200);
  ASSERT_TRUE(frames.ok()) << frames.error().to_string();
  ASSERT_FALSE(frames->empty());
  Rig rig;
  spawn_window_decoder(*rig.feed, watching("pc", 0, 5));
  ASSERT_TRUE(eventually([&] { return rig.count<ipc::req::Keyframe>() == 1; })) << "opening asks for a keyframe";
  // At the stream's pace: the buffer keeps one frame ready and asks for a
  // keyframe when the decoder falls behind.
  for (std::size_t i = 0; i < frames->size(); ++i) {
    rig.frame(5, i + 1, (*frames)[i].bytes, (*frames)[i].key);
    ASSERT_TRUE(eventually([&] { return rig.feed->pictures.load() == i + 1; }))
        << rig.feed->pictures.load() << " after frame " << i << ", failures " << rig.count<ipc::req::DecoderFailed>();
  }
  auto [pic, count] = core::latest_picture(*rig.feed);
  ASSERT_TRUE(pic);
  EXPECT_EQ(count, frames->size());
  const picture::PictureBytes rgba = picture::convert_parallel(*pic);
  const std::size_t mid = (120 * 320 + 160) * 4;
  ASSERT_GT(rgba.bytes().size(), mid + 2);
  EXPECT_NEAR(rgba.bytes()[mid], 250, 4);
  EXPECT_NEAR(rgba.bytes()[mid + 1], 91, 4);
  EXPECT_NEAR(rgba.bytes()[mid + 2], 41, 4);
  auto timing = core::latest_timing(*rig.feed);
  ASSERT_TRUE(timing);
  EXPECT_EQ(timing->frames, count);
  EXPECT_GE(timing->decode_ms, 0.0f);
  EXPECT_EQ(rig.repaints.load(), int(count));
  EXPECT_EQ(rig.count<ipc::req::DecoderFailed>(), 0);
  // Frames of another stream are not this one's.
  rig.frame(6, 99, (*frames)[0].bytes, true);
  EXPECT_EQ(rig.feed->receiver.ready.size(), 0u);
}

TEST(WindowDecoder, ThreeFailuresInARowEndItWithTheReason) {
  Rig rig;
  std::atomic<int> opens{0};
  follow_watched(*rig.feed, watching("pc", 0, 9), [&](std::uint32_t, std::uint32_t, std::string_view) {
    ++opens;
    auto d = std::make_shared<FakeDecoder>();
    d->next = [] { return Result<std::vector<video::DecodedPicture>>(Error("bad slice")); };
    return Result<std::shared_ptr<video::VideoDecoder>>(std::shared_ptr<video::VideoDecoder>(d));
  });
  std::vector<std::uint8_t> bytes{0, 0, 0, 1, 0x65};
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(eventually([&] { return rig.count<ipc::req::Keyframe>() == round; })) << round;
    rig.frame(9, std::uint64_t(round), bytes, true);
  }
  ASSERT_TRUE(eventually([&] { return rig.count<ipc::req::DecoderFailed>() == 1; }));
  EXPECT_EQ(opens.load(), 3) << "opened once and again twice";
  EXPECT_EQ(rig.count<ipc::req::Keyframe>(), 3);
  for (auto& r : rig.sent)
    if (auto* f = std::get_if<ipc::req::DecoderFailed>(&r)) {
      EXPECT_EQ(f->stream, 9u);
      EXPECT_EQ(f->why, "This computer could not decode that screen: bad slice");
    }
  EXPECT_EQ(rig.feed->pictures.load(), 0u);
}

TEST(WindowDecoder, FollowsTheStreamAndSkipsToTheFirstKeyframe) {
  Rig rig;
  std::atomic<int> fed{0};
  std::atomic<int> opens{0};
  auto open = [&](std::uint32_t, std::uint32_t, std::string_view) {
    ++opens;
    auto d = std::make_shared<FakeDecoder>();
    d->fed = &fed;
    d->next = [] { return Result<std::vector<video::DecodedPicture>>(std::vector<video::DecodedPicture>{tiny()}); };
    return Result<std::shared_ptr<video::VideoDecoder>>(std::shared_ptr<video::VideoDecoder>(d));
  };
  std::vector<std::uint8_t> bytes{1};
  follow_watched(*rig.feed, watching("pc", 0, 1), open);
  ASSERT_TRUE(eventually([&] { return rig.count<ipc::req::Keyframe>() == 1; }));
  rig.frame(1, 1, bytes, false);
  rig.frame(1, 2, bytes, true);
  ASSERT_TRUE(eventually([&] { return rig.feed->pictures.load() == 1; }));
  EXPECT_EQ(fed.load(), 1) << "the frame before the keyframe is dropped undecoded";

  // The same status again: nothing starts or stops.
  follow_watched(*rig.feed, watching("pc", 0, 1), open);
  EXPECT_EQ(opens.load(), 1);

  // A new stream of the same screen keeps the picture until the new one publishes.
  follow_watched(*rig.feed, watching("pc", 0, 2, 640, 480), open);
  EXPECT_TRUE(core::latest_picture(*rig.feed).first);
  ASSERT_TRUE(eventually([&] { return opens.load() == 2; }));
  // Another screen clears it at once.
  follow_watched(*rig.feed, watching("pc", 1, 3), open);
  EXPECT_FALSE(core::latest_picture(*rig.feed).first);
  EXPECT_FALSE(core::latest_timing(*rig.feed));
  // No decode entry: the thread is told to stop and none is kept.
  ui::Watching bare = watching("pc", 1, 3);
  bare.decode.reset();
  follow_watched(*rig.feed, bare, open);
  std::lock_guard lock(rig.feed->thread_mu);
  EXPECT_FALSE(rig.feed->thread.has_value());
}

}  // namespace
}  // namespace sk::decoding
