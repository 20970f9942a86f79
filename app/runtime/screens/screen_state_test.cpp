// The watch of another computer's screen, the streams to watchers and the screens
// made here, as computers come and go.

#include <gtest/gtest.h>

#include "app/runtime/runtime.h"
#include "app/runtime/screens/mirroring.h"
#include "app/runtime/testing.h"
#include "core/base/log.h"

namespace sk::runtime {
namespace {

// A made screen shown at that monitor since then, or still being made.
ExtendedScreen made_screen(std::optional<std::uint32_t> monitor, Instant since,
                           std::shared_ptr<VirtualDisplayHandle> handle = nullptr) {
  ExtendedScreen s;
  s.made_at = since;
  // Without a monitor `shown` stays empty, which is how the runtime marks a screen still being
  // made.
  if (monitor) s.shown = std::make_pair(*monitor, since);
  s.handle = std::move(handle);
  return s;
}

using namespace std::chrono_literals;
using M = protocol::Message;
using testing::Rig;

// Puts a session straight into the state, with no request to the peer. It replaces any earlier
// one, and its plan stays unset.
void watch(Runtime& rt, const std::string& peer, std::uint32_t monitor, WatchSession::Delivery delivery) {
  WatchSession w;
  w.shown.peer = peer;
  w.shown.monitor = monitor;
  w.delivery = delivery;
  // An arbitrary number that the pipe window test expects to find again in the picture it
  // receives.
  w.stream = 9;
  std::lock_guard lock(rt.screens.watching_mu);
  rt.screens.watching = std::move(w);
}

// Sends the frame through on_network_event, so the runtime's own routing decides whether the
// decoder, the windows or a refusal gets it.
void frame(Runtime& rt, const std::string& id, std::uint32_t monitor, std::uint64_t stamp, bool key = false) {
  net::event::ScreenFrame f;
  f.id = id;
  f.monitor = monitor;
  f.stamp = stamp;
  // A recognisable value, expected unchanged in the window's VideoFrame as `value`.
  f.third = 0xABCD;
  f.flag = key ? 1 : 0;
  f.payload = {1, 2, 3};
  on_network_event(rt, std::move(f));
}

// Empties the receiver and keeps the messages of one type. The others are lost, so each call sees
// just what was sent since the call before.
template <typename T>
std::vector<T> sent_of(kit::Receiver<M>& rx) {
  std::vector<T> out;
  for (auto& m : testing::drain(rx))
    if (auto* x = m.get<T>()) out.push_back(*x);
  return out;
}

TEST(WatchedFrames, TheDecoderGetsItsFramesAndOneKeyframeAskPerWant) {
  Rig r;
  auto& rt = *r.rt;
  auto rx = testing::session_for(rt, "b");
  watch(rt, "b", 0, WatchSession::Delivery::Decoder);
  const auto word = rt.screens.decoder_word.load();
  // A first frame that is no keyframe makes the queue want one: asked once only.
  frame(rt, "b", 0, 5);
  frame(rt, "b", 0, 6);
  EXPECT_EQ(sent_of<M::MirrorKeyframe>(rx).size(), 1u);
  // Stamps 7 to 37, the first of them the keyframe the queue was waiting for.
  for (std::uint64_t s = 7; s < 7 + 31; ++s) frame(rt, "b", 0, s, s == 7);
  // 2 frames before the keyframe and 31 from it on make 33: the word rises for each frame, also
  // while a keyframe is still wanted.
  EXPECT_EQ(rt.screens.decoder_word.load(), word + 33);
  {
    std::lock_guard lock(rt.screens.watching_mu);
    const auto& a = rt.screens.watching->arrivals;
    // 33 frames came and 32 are kept, so stamp 5 is gone and 6 is the oldest.
    ASSERT_EQ(a.size(), kArrivalsKept);
    EXPECT_EQ(a.front().first, 6u) << "the 33rd arrival pushed out the first";
  }
  // Another screen of the watched computer is refused like any unwatched one.
  frame(rt, "b", 1, 1);
  // The keyframe ask was drained earlier, and the frames since then brought no stop, so the single
  // one here answers the frame for screen 1.
  auto stops = sent_of<M::MirrorStop>(rx);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].monitor, 1u);
}

TEST(WatchedFrames, PipeWindowsGetThePictureAndAGoneWindowIsDropped) {
  Rig r;
  auto& rt = *r.rt;
  watch(rt, "b", 2, WatchSession::Delivery::Windows);
  auto [gone_tx, gone_rx] = kit::Channel<VideoFramePtr>::bounded(kWindowVideoQueue);
  auto [tx, rx] = kit::Channel<VideoFramePtr>::bounded(kWindowVideoQueue);
  {
    std::lock_guard lock(rt.window_channels_mu);
    // The dead channel goes in first, so delivery has to get past a failed send to reach the
    // living window.
    rt.window_channels.push_back(std::move(gone_tx));
    rt.window_channels.push_back(std::move(tx));
  }
  { auto dropped = std::move(gone_rx); }
  frame(rt, "b", 2, 41, true);
  auto got = rx.try_recv();
  ASSERT_TRUE(got.item);
  const VideoFrame& f = **got.item;
  EXPECT_EQ(f.stream, 9u);
  EXPECT_EQ(f.frame, 41u);
  EXPECT_EQ(f.value, 0xABCDu);
  EXPECT_EQ(f.flag, 1);
  EXPECT_EQ(f.picture, (protocol::Bytes{1, 2, 3}));
  std::lock_guard lock(rt.window_channels_mu);
  // The channel whose receiver was destroyed has been removed from the list, not just skipped.
  EXPECT_EQ(rt.window_channels.size(), 1u);
}

TEST(ScreensOnDeparture, EverythingNamingTheComputerEnds) {
  Rig r;
  auto& rt = *r.rt;
  log::Capture logs("info");
  // b is trusted and c is merely connected, which decides below whose made screen survives a
  // disconnect.
  testing::trust(rt, "b", "Bee");
  on_network_event(rt, testing::connected(testing::peer("b", "Bee"), 1));
  on_network_event(rt, testing::connected(testing::peer("c", "Cee"), 1));
  auto& sc = rt.screens;
  watch(rt, "b", 1, WatchSession::Delivery::Decoder);
  {
    std::lock_guard lock(sc.outgoing_mu);
    sc.outgoing.streams[{"b", 0}] = {};
    sc.outgoing.streams[{"c", 0}] = {};
  }
  // Puts both streams into the status first, so the single row found after the departure shows
  // that b's was taken out.
  mirroring::update_stream_state(rt);
  {
    std::lock_guard lock(sc.extended_mu);
    // Dated an hour back, so the later check can tell a restarted time from one left as it was.
    sc.extended_screens["b"] = made_screen(3, r.clock.now() - 1h);
    sc.extended_screens["c"] = made_screen(4, r.clock.now());
  }
  {
    std::lock_guard lock(sc.mirror_ask_mu);
    sc.mirror_ask = "b";
  }
  {
    std::lock_guard lock(rt.view_mu);
    // The ask is set in both places by hand, since the departure has to clear the state and its
    // copy in the status.
    rt.status.mirror_asked = "b";
  }
  on_network_event(rt, net::event::Disconnected{"b", "gone", net::EndedAs::Lost, 1});
  auto s = snapshot_view(rt);
  EXPECT_EQ(s.watching, std::nullopt);
  EXPECT_EQ(s.watch_error, "The connection was lost.");
  EXPECT_TRUE(logs.contains("Bee stopped sending screen 1: The connection was lost."));
  ASSERT_EQ(s.mirroring.size(), 1u);
  EXPECT_EQ(std::get<0>(s.mirroring[0]), "c");
  EXPECT_EQ(s.mirror_asked, std::nullopt);
  {
    std::lock_guard lock(sc.extended_mu);
    ASSERT_TRUE(sc.extended_screens.count("b")) << "still trusted: kept for its return";
    // The test clock has not moved, so the time of the departure can be compared exactly.
    EXPECT_EQ(sc.extended_screens["b"].shown->second, r.clock.now());
  }
  // A computer no longer trusted loses the screen made for it at once.
  on_network_event(rt, net::event::Disconnected{"c", "gone", net::EndedAs::Lost, 1});
  // Declared after the rig, so the lock is released before the rig and its mutexes are destroyed.
  std::lock_guard lock(sc.extended_mu);
  EXPECT_FALSE(sc.extended_screens.count("c"));
}

TEST(ScreensOnDeparture, OnlyAChangeOfPathKindReplansAStream) {
  Rig r;
  auto& rt = *r.rt;
  on_network_event(rt, testing::connected(testing::peer("b", "Bee"), 1));
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    rt.screens.outgoing.streams[{"b", 0}] = {};
  }
  // A replan is seen by the peer's entry in path_changes, read under that map's own lock.
  auto replanned = [&] {
    std::lock_guard lock(rt.screens.sending->path_mu);
    return rt.screens.sending->path_changes.count("b") > 0;
  };
  net::Link l{80, true, std::nullopt, false};
  on_network_event(rt, net::event::LinkChanged{"b", l});
  EXPECT_FALSE(replanned()) << "the round trip alone";
  EXPECT_EQ(snapshot_view(rt).connected.at("b").rtt_ms, 80u);
  // From direct to a public relay: the kind of path changes while the round trip stays at 80 ms,
  // the reverse of the first event.
  l.direct = false;
  l.public_relay = true;
  on_network_event(rt, net::event::LinkChanged{"b", l});
  EXPECT_TRUE(replanned());
}

TEST(MadeScreens, NobodyWatchingForMoreThanThirtySecondsEndsThem) {
  Rig r;
  auto& rt = *r.rt;
  log::Capture logs("info");
  auto& sc = rt.screens;
  {
    std::lock_guard lock(sc.extended_mu);
    sc.extended_screens["a"] = made_screen(0, r.clock.now());  // watched at its number
    // b has a stream of screen 0 while its made screen is number 1, so that stream does not count
    // as watching it.
    sc.extended_screens["b"] = made_screen(1, r.clock.now());  // watched at another
    // With no `shown` there is no time to measure from, so this one stays however long the clock
    // runs.
    sc.extended_screens["c"] = made_screen(std::nullopt, r.clock.now());   // still being made
  }
  {
    std::lock_guard lock(sc.outgoing_mu);
    sc.outgoing.streams[{"a", 0}] = {};
    sc.outgoing.streams[{"b", 0}] = {};
  }
  auto left = [&] {
    std::lock_guard lock(sc.extended_mu);
    std::set<std::string> ids;
    for (const auto& [id, m] : sc.extended_screens) ids.insert(id);
    return ids;
  };
  r.clock.advance(30s);
  extend::expire_unwatched_made_screens(rt);
  EXPECT_EQ(left(), (std::set<std::string>{"a", "b", "c"})) << "exactly 30 s stays";
  // 31 s in total. The limit has to be exceeded, not merely reached.
  r.clock.advance(1s);
  extend::expire_unwatched_made_screens(rt);
  EXPECT_EQ(left(), (std::set<std::string>{"a", "c"}));
  EXPECT_TRUE(logs.contains("1, made screen(s) nobody came to watch go away"));
  using E = std::map<ui::Id, std::optional<std::uint32_t>>;
  // A screen still being made is listed in the status without a number.
  EXPECT_EQ(snapshot_view(rt).extended, (E{{"a", 0}, {"c", std::nullopt}}));
}

TEST(MadeScreens, TheLastPipeWindowGoingEndsTheWatchShownInIt) {
  Rig r;
  auto& rt = *r.rt;
  auto rx = testing::session_for(rt, "b");
  // Two windows share the one watch: the first guard dropped leaves a window open and sends
  // nothing, the second leaves none and ends the watch.
  rt.pipe_windows = 2;
  watch(rt, "b", 0, WatchSession::Delivery::Windows);
  drop_watch_guard(rt);
  EXPECT_TRUE(sent_of<M::MirrorStop>(rx).empty());
  drop_watch_guard(rt);
  auto stops = sent_of<M::MirrorStop>(rx);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].reason, "The window showing it was closed.");
  // The stop comes from the watching side, not from the computer whose screen it is.
  EXPECT_EQ(stops[0].from_source, false);
  std::lock_guard lock(rt.screens.watching_mu);
  EXPECT_FALSE(rt.screens.watching);
}

}  // namespace
}  // namespace sk::runtime

namespace sk::runtime {
namespace {

// A display that records moves without carrying them out: find_monitor keeps reporting `at` after
// move_to, so a repeated placement is held back by the remembered place alone. With `at` empty the
// display counts as not found.
class FakeDisplay final : public VirtualDisplayHandle {
 public:
  std::optional<RawRect> find_monitor() const override { return at; }
  void move_to(std::int32_t x, std::int32_t y) override { moves.emplace_back(x, y); }
  bool has_size(const RawRect&, const video::ExtendPlan&) const override { return true; }
  bool resize_later(const video::ExtendPlan&) override { return false; }
  Result<void> set_mode(const video::ExtendPlan&) override { return {}; }
  std::optional<RawRect> at;
  std::vector<std::pair<std::int32_t, std::int32_t>> moves;
};

TEST(MadeScreens, AMadeScreenGoesBesideTheMonitorsOnTheSideItsStandInIs) {
  Rig r;
  auto& rt = *r.rt;
  log::Capture logs("info");
  auto display = std::make_shared<FakeDisplay>();
  const RawRect made{1920, 0, 1280, 720};
  display->at = made;
  Monitor own, extra;
  own.rect = RawRect{0, 0, 1920, 1080};
  extra.rect = made;
  {
    std::lock_guard lock(rt.engine_mu);
    auto& s = rt.engine;
    s.local.monitors = {own, extra};
    s.layout.positions[s.local.id] = RawOffset{0, 0};
    // Bee shows this computer's screen 1 on its monitor, left of this computer.
    DeviceInfo bee = testing::peer("b", "Bee");
    bee.monitors[0].rect = RawRect{0, 0, 1280, 720};
    bee.monitors[0].shows = Shown{s.local.id, 1};
    s.peers["b"] = bee;
    // Bee's 1280 wide monitor then spans -1280 to 0 and touches the left edge of this computer's
    // monitor, so the made screen should go from x 1920 to x -1280.
    s.layout.positions["b"] = RawOffset{-1280, 0};
  }
  {
    std::lock_guard lock(rt.screens.extended_mu);
    rt.screens.extended_screens["b"] = made_screen(1, r.clock.now(), display);
    // This display has no rectangle, so placement passes over it.
    rt.screens.extended_screens["c"] = made_screen(2, r.clock.now(), std::make_shared<FakeDisplay>());
  }
  driven::place_made_screens(rt);
  driven::place_made_screens(rt);
  using Moves = std::vector<std::pair<std::int32_t, std::int32_t>>;
  EXPECT_EQ(display->moves, (Moves{{-1280, 0}})) << "moved once: the place is remembered";
  EXPECT_TRUE(logs.contains("the screen made for Bee goes to (-1280, 0), beside the edge its display is at in the layout"));
  // With only the made screen itself left, there is nothing to put it beside.
  {
    std::lock_guard lock(rt.engine_mu);
    rt.engine.local.monitors = {extra};
  }
  {
    std::lock_guard lock(rt.screens.extended_mu);
    // Forgetting the place rules it out as the reason why no second move follows.
    rt.screens.extended_screens["b"].placed.reset();
  }
  driven::place_made_screens(rt);
  EXPECT_EQ(display->moves.size(), 1u);
}

}  // namespace
}  // namespace sk::runtime
