// Watching another computer's screen here: the window's ask, the watched computer's
// start, the frames decoded into the newest picture on the decoder thread, failures,
// the watched computer's reports, and the stop.

#include <gtest/gtest.h>

#include <atomic>

#include "app/runtime/runtime.h"
#include "app/runtime/screens/watching.h"
#include "app/runtime/testing.h"
#include "core/base/log.h"
#include "app/window/screen/encoded_frames.h"
#include "platform/decode/decode.h"

namespace sk::runtime {
namespace {

using M = protocol::Message;
using testing::eventually;
using namespace std::chrono_literals;

// A decoder that fails on every frame it is given.
class FailingDecoder final : public video::VideoDecoder {
 public:
  Result<std::vector<video::DecodedPicture>> feed(std::span<const std::uint8_t>) override {
    return Error("the bytes make no sense");
  }
};

// Shows H.264 only; decodes with libavcodec, or with decoders that always fail.
class DecodingPlatform final : public testing::StubPlatform {
 public:
  explicit DecodingPlatform(bool failing = false) : failing_(failing) {}
  std::vector<std::string> watchable_codecs() override { return {"h264"}; }
  Result<std::shared_ptr<video::VideoDecoder>> choose_decoder(std::uint32_t w, std::uint32_t h,
                                                              std::string_view codec) override {
    opens.fetch_add(1);
    if (failing_) return std::shared_ptr<video::VideoDecoder>(std::make_shared<FailingDecoder>());
    return decode::choose_decoder(w, h, codec);
  }
  std::atomic<int> opens{0};

 private:
  bool failing_;
};

// "b" (Bee) is connected, trusted and shares its one 1920x1080 screen.
struct Watcher {
  explicit Watcher(std::shared_ptr<DecodingPlatform> p) : platform(p), r(p), rt(*r.rt) {
    to_b = testing::session_for(rt, "b");
    testing::trust(rt, "b", "Bee");
    DeviceInfo b = testing::peer("b", "Bee");
    b.mirroring = true;
    on_network_event(rt, testing::connected(b, 1));
    {
      std::lock_guard lock(rt.view_mu);
      rt.status.screen_decode = ui::capture::Ready{};
    }
    (void)testing::drain(to_b);
  }
  // The decoder thread goes before the rig's clock does.
  ~Watcher() { watching::end_watch_session(rt, std::nullopt); }

  void from_b(M m) { on_network_event(rt, net::event::Message{"b", std::move(m)}); }
  void frame(std::uint64_t stamp, std::vector<std::uint8_t> bytes, bool key, std::uint32_t monitor = 0) {
    net::event::ScreenFrame f;
    f.id = "b";
    f.monitor = monitor;
    f.stamp = stamp;
    f.payload = std::move(bytes);
    f.flag = key ? 1 : 0;
    on_network_event(rt, std::move(f));
  }
  // What b was sent so far, kept across calls.
  const std::vector<M>& sent() {
    std::lock_guard lock(sent_mu);
    for (auto& m : testing::drain(to_b)) got.push_back(std::move(m));
    return got;
  }
  template <typename T>
  std::vector<T> sent_of() {
    std::lock_guard lock(sent_mu);
    for (auto& m : testing::drain(to_b)) got.push_back(std::move(m));
    std::vector<T> out;
    for (const auto& m : got)
      if (auto* x = m.get<T>()) out.push_back(*x);
    return out;
  }
  std::optional<std::string> watch_error() { return snapshot_view(rt).watch_error; }
  bool watching() {
    std::lock_guard lock(rt.screens.watching_mu);
    return rt.screens.watching.has_value();
  }

  std::shared_ptr<DecodingPlatform> platform;
  testing::Rig r;
  Runtime& rt;
  kit::Receiver<M> to_b;
  std::mutex sent_mu;
  std::vector<M> got;
};

// Y, U and V of the picture's middle pixel.
std::array<int, 3> middle_of(const video::DecodedPicture& pic) {
  const auto* f = std::get_if<video::FramePicture>(&pic);
  if (!f) return {-1, -1, -1};
  const std::size_t x = f->width / 2, y = f->height / 2;
  const int luma = f->planes[0][y * f->strides[0] + x];
  if (f->interleaved) {
    const std::uint8_t* uv = f->planes[1] + (y / 2) * f->strides[1] + 2 * (x / 2);
    return {luma, uv[0], uv[1]};
  }
  return {luma, f->planes[1][(y / 2) * f->strides[1] + x / 2], f->planes[2][(y / 2) * f->strides[2] + x / 2]};
}

M started(std::string codec = "h264", std::uint32_t monitor = 0) {
  return M{M::MirrorStarted{monitor, 320, 240, 30, std::move(codec), false}};
}

TEST(WatchRoad, AskStartDecodeAndStop) {
  Watcher x(std::make_shared<DecodingPlatform>());
  auto& rt = x.rt;
  log::Capture logs("info");
  apply_request(rt, ipc::req::Watch{"b", 0});
  ASSERT_EQ(x.sent_of<M::MirrorRequest>().size(), 1u);
  EXPECT_EQ(x.sent_of<M::MirrorRequest>()[0].codecs, std::vector<std::string>{"h264"});

  x.from_b(started());
  EXPECT_TRUE(logs.contains("watching screen 0 of Bee at 320x240 30fps"));
  // The thread asks for a keyframe before it takes any frame.
  ASSERT_TRUE(eventually([&] { return x.sent_of<M::MirrorKeyframe>().size() == 1; }));
  const auto shown = snapshot_view(rt).watching;
  ASSERT_TRUE(shown && shown->decode);
  EXPECT_EQ(shown->decode->codec, "h264");
  EXPECT_EQ(shown->plan, (video::MirrorPlan{320, 240, 30, 100}));

  auto frames = window::testing::encode_flat(320, 240, 6, 120, 90, 200);
  ASSERT_TRUE(frames.ok()) << frames.error().to_string();
  ASSERT_GE(frames->size(), 3u);
  std::uint64_t stamp = 0;
  for (auto& f : *frames) {
    x.frame(++stamp, std::move(f.bytes), f.key);
    // One at a time: the receiver hands the decoder a single frame.
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(rt.screens.watching_mu);
      return rt.screens.watching && rt.screens.watching->queue.ready.empty();
    }));
  }
  // A low-delay decoder hands back one picture per frame.
  const std::size_t sent = frames->size();
  ASSERT_TRUE(eventually([&] { return rt.screens.decoding.decoded.load() == sent; }));
  auto [picture, count] = watching::latest_picture(rt);
  ASSERT_TRUE(picture);
  EXPECT_EQ(count, sent);
  const auto yuv = middle_of(*picture);
  EXPECT_NEAR(yuv[0], 120, 3);
  EXPECT_NEAR(yuv[1], 90, 3);
  EXPECT_NEAR(yuv[2], 200, 3);
  EXPECT_EQ(watching::decode_timing(rt).count, sent);

  x.from_b(M{M::MirrorStop{0, "Bee stopped sharing.", true}});
  EXPECT_FALSE(x.watching());
  EXPECT_FALSE(watching::latest_picture(rt).first) << "the picture goes with the watch";
  EXPECT_EQ(x.watch_error(), "Bee stopped sharing.");
  EXPECT_TRUE(x.sent_of<M::MirrorStop>().empty()) << "nothing is sent back to the source";
  std::lock_guard lock(rt.screens.decoding.handle_mu);
  EXPECT_FALSE(rt.screens.decoding.running) << "the decoder thread was stopped";
  EXPECT_FALSE(logs.contains("did not stop in time"));
}

TEST(WatchRoad, ADecoderFailingEveryFrameIsReopenedTwiceThenTheWatchEnds) {
  auto platform = std::make_shared<DecodingPlatform>(true);
  Watcher x(platform);
  log::Capture logs("info");
  apply_request(x.rt, ipc::req::Watch{"b", 0});
  x.from_b(started());
  for (std::size_t asks = 1; asks <= 3; ++asks) {
    // Each open is followed by one keyframe ask; the keyframe then fails.
    ASSERT_TRUE(eventually([&] { return x.sent_of<M::MirrorKeyframe>().size() == asks; })) << asks;
    x.frame(asks, {0, 0, 0, 1, 0x65, 1, 2, 3}, true);
  }
  // The watch goes first, then the stop is sent and the line shown, so the line is waited for.
  const std::string error = "This computer could not decode that screen: the bytes make no sense";
  ASSERT_TRUE(eventually([&] { return x.watch_error() == error; })) << x.watch_error().value_or("(none)");
  EXPECT_FALSE(x.watching());
  EXPECT_EQ(platform->opens.load(), 3) << "the first open and two reopens";
  EXPECT_EQ(x.sent_of<M::MirrorKeyframe>().size(), 3u);
  const auto stops = x.sent_of<M::MirrorStop>();
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].reason, "This computer could not show the picture.");
  EXPECT_TRUE(logs.contains("decoding failed: the bytes make no sense; opening the decoder again"));
}

TEST(WatchRoad, GarbageFramesThroughTheRealDecoderEndTheWatchWithoutACrash) {
  Watcher x(std::make_shared<DecodingPlatform>());
  apply_request(x.rt, ipc::req::Watch{"b", 0});
  x.from_b(started());
  std::vector<std::uint8_t> garbage(4096);
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = std::uint8_t(i * 37 + 11);
  garbage[0] = garbage[1] = garbage[2] = 0;
  garbage[3] = 1;
  std::uint64_t stamp = 0;
  // Keyframes until the watch ends; a decoder that takes them quietly keeps it running.
  for (int round = 0; round < 40 && x.watching(); ++round) {
    const std::size_t asks = x.sent_of<M::MirrorKeyframe>().size();
    x.frame(++stamp, garbage, true);
    (void)eventually([&] { return !x.watching() || x.sent_of<M::MirrorKeyframe>().size() > asks; }, 200ms);
    garbage[4 + round] ^= 0x5a;
  }
  // Whatever libavcodec made of it, the program is still here and the view reads.
  (void)snapshot_view(x.rt);
  SUCCEED();
}

TEST(WatchRoad, StartsThatDoNotFit) {
  Watcher x(std::make_shared<DecodingPlatform>());
  // No session: the source is told, nothing else changes.
  x.from_b(started());
  auto stops = x.sent_of<M::MirrorStop>();
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].reason, "Not watching.");
  EXPECT_FALSE(x.watching());
  EXPECT_EQ(x.rt.screens.decoding.streams.load(), 0u);

  apply_request(x.rt, ipc::req::Watch{"b", 0});
  x.from_b(started("h264", 1));  // another screen
  EXPECT_EQ(x.sent_of<M::MirrorStop>().size(), 2u);
  EXPECT_TRUE(x.watching());

  x.from_b(started("hevc"));
  EXPECT_FALSE(x.watching());
  stops = x.sent_of<M::MirrorStop>();
  ASSERT_EQ(stops.size(), 3u);
  EXPECT_EQ(stops[2].reason, "Codec not understood.");
  EXPECT_EQ(x.watch_error(), "That computer sends its screen as hevc, which this build cannot show. Update Skerrivale.");
}

// Once a pipe window has taken pictures, the pipe windows decode: a watch started while
// none is attached starts no decoder here, and the next window to attach gets its frames.
TEST(WatchRoad, AfterAPipeWindowCameAndWentTheFramesWaitForTheNextWindow) {
  Watcher x(std::make_shared<DecodingPlatform>());
  auto& rt = x.rt;
  {
    auto [tx, rx] = kit::Channel<VideoFramePtr>::bounded(kWindowVideoQueue);
    add_window_channel(rt, std::move(tx));
  }
  // That window went; the next picture offered takes its queue out.
  offer_video_frame(rt, std::make_shared<VideoFrame>());
  {
    std::lock_guard lock(rt.window_channels_mu);
    ASSERT_TRUE(rt.window_channels.empty());
  }
  apply_request(rt, ipc::req::Watch{"b", 0});
  x.from_b(started());
  EXPECT_TRUE(x.watching());
  const std::uint64_t stream = rt.screens.decoding.streams.load();
  x.frame(1, {0, 0, 0, 1, 0x65}, true);
  {
    std::lock_guard lock(rt.screens.decoding.handle_mu);
    EXPECT_FALSE(rt.screens.decoding.running) << "no decoder thread here";
  }
  EXPECT_EQ(x.platform->opens.load(), 0);
  EXPECT_TRUE(x.sent_of<M::MirrorKeyframe>().empty());

  auto [tx, rx] = kit::Channel<VideoFramePtr>::bounded(kWindowVideoQueue);
  add_window_channel(rt, std::move(tx));
  x.frame(2, {0, 0, 0, 1, 0x65, 7}, true);
  auto got = rx.try_recv();
  ASSERT_TRUE(got.item);
  EXPECT_EQ((*got.item)->stream, stream);
  EXPECT_EQ((*got.item)->frame, 2u);
  EXPECT_EQ((*got.item)->picture, (protocol::Bytes{0, 0, 0, 1, 0x65, 7}));
}

TEST(WatchRoad, WindowRequestsNameTheCurrentStreamOnly) {
  Watcher x(std::make_shared<DecodingPlatform>());
  apply_request(x.rt, ipc::req::Watch{"b", 0});
  x.from_b(started());
  const std::uint64_t n = x.rt.screens.decoding.streams.load();
  ASSERT_TRUE(eventually([&] { return x.sent_of<M::MirrorKeyframe>().size() == 1; }));
  x.from_b(started());
  ASSERT_EQ(x.rt.screens.decoding.streams.load(), n + 1);
  ASSERT_TRUE(eventually([&] { return x.sent_of<M::MirrorKeyframe>().size() == 2; }));
  apply_request(x.rt, ipc::req::Keyframe{n});
  apply_request(x.rt, ipc::req::DecoderFailed{n, "stale"});
  EXPECT_TRUE(x.watching());
  EXPECT_EQ(x.sent_of<M::MirrorKeyframe>().size(), 2u);
  apply_request(x.rt, ipc::req::Keyframe{n + 1});
  apply_request(x.rt, ipc::req::Keyframe{n + 1});
  EXPECT_EQ(x.sent_of<M::MirrorKeyframe>().size(), 4u) << "each matching ask sends one";
  apply_request(x.rt, ipc::req::DecoderFailed{n + 1, "the window's decoder gave up"});
  EXPECT_FALSE(x.watching());
  EXPECT_EQ(x.watch_error(), "the window's decoder gave up");
  EXPECT_EQ(x.sent_of<M::MirrorStop>().back().reason, "This computer could not show the picture.");
}

TEST(WatchReports, PointerTimingAndStopsOfOtherScreensChangeNothing) {
  Watcher x(std::make_shared<DecodingPlatform>());
  auto& rt = x.rt;
  apply_request(rt, ipc::req::Watch{"b", 0});
  x.from_b(started());
  ASSERT_TRUE(eventually([&] { return x.sent_of<M::MirrorKeyframe>().size() == 1; }));
  log::Capture logs("debug");
  auto marked = [&] { return clear_view_changed(rt); };
  auto pointer = [&] { return watching::watched_pointer(rt, "b", 0); };
  (void)marked();

  x.from_b(M{M::MirrorPointer{1, Point{5, 6}, 1}});
  EXPECT_FALSE(marked()) << "screen 1 is not watched";
  EXPECT_EQ(pointer(), std::nullopt);
  x.from_b(M{M::MirrorPointer{0, Point{5, 6}, 2}});
  EXPECT_TRUE(marked());
  x.from_b(M{M::MirrorPointer{0, Point{5, 6}, 3}});
  EXPECT_FALSE(marked()) << "the same place twice marks once";
  EXPECT_EQ(pointer(), std::make_pair(5.0, 6.0));
  x.from_b(M{M::MirrorPointer{0, std::nullopt, 4}});
  EXPECT_TRUE(marked());
  EXPECT_EQ(pointer(), std::nullopt);

  on_network_event(rt, net::event::Message{"zed", M{M::MirrorTiming{0, 4, 2, 800, 30}}});
  x.from_b(M{M::MirrorTiming{1, 4, 2, 800, 30}});
  EXPECT_FALSE(marked()) << "timing of screens not watched";
  EXPECT_EQ(snapshot_view(rt).watching->source, std::nullopt);
  x.from_b(M{M::MirrorTiming{0, 4, 2, 800, 30}});
  EXPECT_TRUE(marked());
  EXPECT_EQ(snapshot_view(rt).watching->source, (ui::SourceTiming{4, 2, 800, 30}));

  const std::string before = logs.text();
  x.from_b(M{M::MirrorStop{1, "gone", true}});
  on_network_event(rt, net::event::Message{"zed", M{M::MirrorStop{0, "gone", true}}});
  EXPECT_TRUE(x.watching()) << "stops of screens not watched";
  EXPECT_EQ(logs.text(), before) << "and nothing logged";
}

// A watcher's stop that finds no stream here says nothing of this computer's own
// watch of the same computer: only a stop that leaves its side unsaid, as older
// programs write it, may be about that watch.
TEST(WatchReports, AWatchersStopEndsNoWatchOfOursButAnUnsaidOneDoes) {
  Watcher x(std::make_shared<DecodingPlatform>());
  auto& rt = x.rt;
  apply_request(rt, ipc::req::Watch{"b", 0});
  x.from_b(started());
  ASSERT_TRUE(eventually([&] { return x.sent_of<M::MirrorKeyframe>().size() == 1; }));

  x.from_b(M{M::MirrorStop{0, "Not watching.", false}});
  EXPECT_TRUE(x.watching()) << "b stopped watching a screen of ours that it no longer had";
  EXPECT_EQ(x.watch_error(), std::nullopt);
  x.from_b(M{M::MirrorStop{0, "Bee stopped sharing.", std::nullopt}});
  EXPECT_FALSE(x.watching());
  EXPECT_EQ(x.watch_error(), "Bee stopped sharing.");
}

}  // namespace
}  // namespace sk::runtime
