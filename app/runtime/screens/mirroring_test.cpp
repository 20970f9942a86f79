// Sending this computer's screens to watchers: requests, shared captures, the frames
// on their way to the watcher's connection, rates, route changes and endings.

#include "app/runtime/screens/mirroring.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "core/kit/task.h"

namespace sk::runtime {
namespace {

using namespace std::chrono_literals;
using M = protocol::Message;
using testing::eventually;
using testing::Rig;
using video::MirrorPlan;

struct CaptureBook {
  std::mutex mu;
  int ended = 0;          // guarded by mu
  int keyframes = 0;      // guarded by mu
  std::vector<std::uint32_t> rates;  // guarded by mu
  std::vector<std::uint8_t> max_fps;  // guarded by mu
  std::optional<std::string> failure;  // guarded by mu
};

class FakeCapture final : public CaptureSession {
 public:
  FakeCapture(FrameSink sink, MirrorPlan plan, std::string codec)
      : sink(std::move(sink)), plan(plan), codec(std::move(codec)) {}
  ~FakeCapture() override {
    std::lock_guard lock(book->mu);
    book->ended += 1;
  }
  void request_keyframe() override {
    std::lock_guard lock(book->mu);
    book->keyframes += 1;
  }
  void set_bit_rate(std::uint32_t bps) override {
    std::lock_guard lock(book->mu);
    book->rates.push_back(bps);
  }
  void set_max_fps(std::uint8_t fps) override {
    std::lock_guard lock(book->mu);
    book->max_fps.push_back(fps);
  }
  std::optional<std::string> failure_text() const override {
    std::lock_guard lock(book->mu);
    return book->failure;
  }
  int keyframes() const {
    std::lock_guard lock(book->mu);
    return book->keyframes;
  }
  bool ended() const {
    std::lock_guard lock(book->mu);
    return book->ended > 0;
  }
  std::vector<std::uint32_t> rates() const {
    std::lock_guard lock(book->mu);
    return book->rates;
  }

  const FrameSink sink;
  const MirrorPlan plan;
  const std::string codec;
  // Outlives the capture, so the test can tell that it ended.
  std::shared_ptr<CaptureBook> book = std::make_shared<CaptureBook>();
};

// One 1920x1080 screen that captures in h264 and hevc; a start can be made to fail.
class SharingPlatform final : public testing::StubPlatform {
 public:
  std::vector<Monitor> monitors() override {
    Monitor m;
    m.name = "m";
    m.rect = RawRect{0, 0, 1920, 1080};
    m.primary = true;
    return {m};
  }
  std::optional<std::string> capture_support() override { return std::nullopt; }
  std::vector<std::string> sendable_codecs() override { return {"h264", "hevc"}; }
  Result<std::shared_ptr<CaptureSession>> start_screen_capture(std::size_t, const MirrorPlan& plan,
                                                               std::string_view codec, FrameSink sink) override {
    std::lock_guard lock(mu);
    if (failing > 0) {
      failing -= 1;
      return Error("the screen went dark");
    }
    auto c = std::make_shared<FakeCapture>(std::move(sink), plan, std::string(codec));
    started.push_back(c);
    books.push_back(c->book);
    return std::shared_ptr<CaptureSession>(c);
  }
  // The capture started n-th, while it runs.
  std::shared_ptr<FakeCapture> capture(std::size_t n) {
    std::lock_guard lock(mu);
    return n < started.size() ? started[n].lock() : nullptr;
  }
  std::shared_ptr<CaptureBook> book(std::size_t n) {
    std::lock_guard lock(mu);
    return n < books.size() ? books[n] : nullptr;
  }
  std::size_t starts() {
    std::lock_guard lock(mu);
    return started.size();
  }
  std::mutex mu;
  int failing = 0;                                   // guarded by mu
  std::vector<std::weak_ptr<FakeCapture>> started;   // guarded by mu
  std::vector<std::shared_ptr<CaptureBook>> books;   // guarded by mu
};

bool ended(const std::shared_ptr<CaptureBook>& b) {
  std::lock_guard lock(b->mu);
  return b->ended > 0;
}

video::EncodedFrame encoded(std::uint8_t tag, bool key, bool discardable = false) {
  video::EncodedFrame f;
  f.data = {0, 0, 0, 1, tag};
  f.keyframe = key;
  f.droppable = discardable;
  f.latency_ms = 3;
  f.time_ms = 1000u + 33u * tag;
  return f;
}

ui::Link link_of(bool direct, std::optional<bool> public_relay = std::nullopt) {
  ui::Link l;
  l.rtt_ms = 10;
  l.direct = direct;
  l.public_relay = public_relay;
  return l;
}

M::MirrorRequest request(std::uint32_t w, std::uint32_t h, std::uint8_t fps, std::vector<std::string> codecs = {"h264"}) {
  M::MirrorRequest r;
  r.monitor = 0;
  r.max_width = w;
  r.max_height = h;
  r.max_fps = fps;
  r.codecs = std::move(codecs);
  return r;
}

// This computer with one screen; the watchers are trusted and reached as the test says.
struct Sending {
  std::shared_ptr<SharingPlatform> p = std::make_shared<SharingPlatform>();
  Rig r{p};
  Runtime& rt = *r.rt;
  std::mutex mu;
  std::map<std::string, kit::Sender<net::VideoItem>> video_tx;  // guarded by mu
  std::map<std::string, kit::Receiver<net::VideoItem>> video_rx;
  std::map<std::string, kit::Receiver<M>> to;
  std::unique_ptr<kit::Runtime> pool;

  Sending() {
    auto started = kit::Runtime::start("mirroring-test", 2);
    EXPECT_TRUE(started.ok());
    pool = std::move(*started);
    {
      std::lock_guard lock(rt.handle_mu);
      rt.executor = pool->executor();
    }
    rt.screens.sending->video_channel = [this](const std::string& id) -> mirroring::VideoChannel {
      std::lock_guard lock(mu);
      auto it = video_tx.find(id);
      if (it == video_tx.end()) return std::string("That computer is not connected.");
      return it->second;
    };
    rt.screens.sending->round_trip = [](const std::string&) { return std::optional<std::uint32_t>(10); };
  }
  ~Sending() {
    mirroring::stop_all_streams(rt, "The test ended.");
    // The rate tasks see their captures gone at their next tick.
    r.clock.advance(1s);
    {
      std::lock_guard lock(rt.handle_mu);
      rt.executor.reset();
    }
    pool.reset();
  }
  void watcher(const std::string& id, const std::string& name, ui::Link link, std::size_t room = 8) {
    testing::trust(rt, id, name);
    {
      std::lock_guard lock(rt.view_mu);
      rt.status.connected[id] = link;
    }
    auto [tx, rx] = kit::Channel<net::VideoItem>::bounded(room);
    {
      std::lock_guard lock(mu);
      video_tx.insert_or_assign(id, std::move(tx));
    }
    video_rx.insert_or_assign(id, std::move(rx));
    to.insert_or_assign(id, testing::session_for(rt, id));
  }
  void move_path(const std::string& id, ui::Link link) {
    std::lock_guard lock(rt.view_mu);
    rt.status.connected[id] = link;
  }
  void ask(const std::string& id, M::MirrorRequest req) {
    on_network_event(rt, net::event::Message{id, M{std::move(req)}});
  }
  void stop_from(const std::string& id, std::uint32_t screen) {
    on_network_event(rt, net::event::Message{id, M{M::MirrorStop{screen, "Stopped watching.", false}}});
  }
  std::vector<M> told(const std::string& id) { return testing::drain(to.at(id)); }
  template <typename T>
  std::vector<T> told_of(const std::string& id) {
    std::vector<T> out;
    for (auto& m : told(id))
      if (auto* x = m.template get<T>()) out.push_back(*x);
    return out;
  }
  // What the watcher is told of that kind, waiting until something is.
  template <typename T>
  std::vector<T> first_told(const std::string& id) {
    std::vector<T> out;
    (void)eventually([&] {
      auto t = told_of<T>(id);
      out.insert(out.end(), t.begin(), t.end());
      return !out.empty();
    });
    return out;
  }
  std::vector<std::tuple<std::string, std::uint32_t, MirrorPlan>> mirroring() {
    std::lock_guard lock(rt.view_mu);
    return rt.status.mirroring;
  }
  std::size_t groups_of(std::uint32_t screen) {
    std::lock_guard lock(rt.screens.sending->capture_mu);
    auto it = rt.screens.sending->capture_groups.find(screen);
    return it == rt.screens.sending->capture_groups.end() ? 0 : it->second.size();
  }
  // The video items the watcher's connection carries, once at least `n` have come.
  std::vector<net::VideoItem> video_items(const std::string& id, std::size_t n) {
    std::vector<net::VideoItem> got;
    (void)eventually([&] {
      while (auto v = video_rx.at(id).try_recv()) got.push_back(std::move(*v.item));
      return got.size() >= n;
    });
    return got;
  }
  // Rings of the watcher's doorbell its sender has not yet heard.
  std::size_t rings_waiting(const std::string& id) {
    std::lock_guard lock(rt.screens.sending->capture_mu);
    for (auto& [screen, list] : rt.screens.sending->capture_groups)
      for (auto& g : list) {
        std::lock_guard t(g->table->mu);
        if (auto it = g->table->watchers.find(id); it != g->table->watchers.end()) return it->second.doorbell.size();
      }
    return 0;
  }
  // Frames the watcher's sender has counted since its last report.
  std::uint32_t counted(const std::string& id) {
    std::lock_guard lock(rt.screens.sending->capture_mu);
    for (auto& [screen, list] : rt.screens.sending->capture_groups)
      for (auto& g : list) {
        std::lock_guard t(g->table->mu);
        if (auto it = g->table->watchers.find(id); it != g->table->watchers.end()) {
          std::lock_guard m(it->second.timing->mu);
          return it->second.timing->sent;
        }
      }
    return 0;
  }
  bool skips_discardable(const std::string& id) {
    std::lock_guard lock(rt.screens.sending->capture_mu);
    for (auto& [screen, list] : rt.screens.sending->capture_groups)
      for (auto& g : list) {
        std::lock_guard t(g->table->mu);
        if (auto it = g->table->watchers.find(id); it != g->table->watchers.end()) return it->second.skip_discardable;
      }
    return false;
  }
};

TEST(Mirroring, ARequestStartsACaptureWhoseFramesReachTheWatchersVideoStreamUntilItStops) {
  Sending s;
  s.watcher("w", "Wendy", link_of(true));
  s.ask("w", request(1920, 1080, 30));
  ASSERT_EQ(s.p->starts(), 1u);
  auto cap = s.p->capture(0);
  ASSERT_TRUE(cap);
  EXPECT_EQ(cap->plan, (MirrorPlan{1920, 1080, 30, 100}));
  EXPECT_EQ(cap->codec, "h264");
  EXPECT_TRUE(cap->rates().empty()) << "the estimate is the encoder's own default";
  EXPECT_EQ(cap->keyframes(), 1) << "a watcher starts at a keyframe";
  EXPECT_EQ(s.told_of<M::MirrorStarted>("w"), (std::vector<M::MirrorStarted>{{0, 1920, 1080, 30, "h264", false}}));
  ASSERT_EQ(s.mirroring().size(), 1u);
  EXPECT_EQ(std::get<2>(s.mirroring()[0]), (MirrorPlan{1920, 1080, 30, 100}));

  // A frame before any keyframe is not sent; the sender asks for a keyframe once.
  cap->sink(encoded(1, false));
  ASSERT_TRUE(eventually([&] { return cap->keyframes() == 2; }));
  cap->sink(encoded(2, false));
  cap->sink(encoded(3, true));
  cap->sink(encoded(4, false));
  const std::vector<net::VideoItem> got = s.video_items("w", 2);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].payload, (protocol::Bytes{0, 0, 0, 1, 3}));
  EXPECT_TRUE(got[0].keyframe);
  EXPECT_EQ(got[0].seq, 0u);
  EXPECT_EQ(got[0].timestamp, 1099u) << "the encoder's milliseconds of the capture's third frame";
  EXPECT_EQ(got[1].payload, (protocol::Bytes{0, 0, 0, 1, 4}));
  EXPECT_FALSE(got[1].keyframe);
  EXPECT_EQ(got[1].seq, 1u);
  EXPECT_EQ(cap->keyframes(), 2) << "asked once while waiting";
  // The sender counts a frame only after handing it over, so the watcher may hold it first.
  ASSERT_TRUE(eventually([&] { return s.counted("w") == 2; }));

  // Frames were sent in the last second: the report carries them and the encoder's rate.
  s.r.clock.advance(1s);
  const auto timing = s.first_told<M::MirrorTiming>("w");
  ASSERT_FALSE(timing.empty());
  EXPECT_EQ(timing[0].fps, 2);
  // The two dropped frames may already have made the rate task step down, once on each of the
  // two ticks (every 500 ms) the second's advance runs.
  EXPECT_TRUE(timing[0].bitrate_kbps == 4354u || timing[0].bitrate_kbps == 3048u || timing[0].bitrate_kbps == 2133u)
      << timing[0].bitrate_kbps;
  EXPECT_EQ(timing[0].capture_ms, 3);

  // The watcher stops: its capture ends with it, and it is told nothing more.
  auto book = s.p->book(0);
  cap.reset();
  s.stop_from("w", 0);
  EXPECT_TRUE(ended(book));
  EXPECT_TRUE(s.mirroring().empty());
  EXPECT_EQ(s.groups_of(0), 0u);
  EXPECT_TRUE(s.told_of<M::MirrorStop>("w").empty());
}

TEST(Mirroring, AWatcherWhoseConnectionIsBehindGetsTheFreshestPictureNotAFrameHeldBack) {
  Sending s;
  s.watcher("w", "Wendy", link_of(true), 1);
  s.ask("w", request(1920, 1080, 30));
  auto cap = s.p->capture(0);
  ASSERT_TRUE(cap);
  cap->sink(encoded(1, true));
  // The keyframe fills the connection's only slot.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(s.mu);
    return s.video_tx.at("w").size() == 1;
  }));
  // Two frames wait while the connection is full, then a keyframe replaces them.
  cap->sink(encoded(2, false));
  // A sender that took frames before it had room would hear this ring and take the frame at
  // once; the one here keeps waiting for room, so the wait only gives the first its chance.
  (void)eventually([&] { return s.rings_waiting("w") == 0; }, 300ms);
  cap->sink(encoded(3, false));
  cap->sink(encoded(4, true));
  const std::vector<net::VideoItem> got = s.video_items("w", 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload, (protocol::Bytes{0, 0, 0, 1, 1}));
  EXPECT_EQ(got[1].payload, (protocol::Bytes{0, 0, 0, 1, 4})) << "no frame from before the keyframe";
  EXPECT_TRUE(got[1].keyframe);
  EXPECT_EQ(got[1].seq, 1u);
}

TEST(Mirroring, ARequestBeforeThePathIsKnownIsRefusedAndOneAfterItIsServed) {
  Sending s;
  ui::Link unknown = link_of(true);
  unknown.direct = std::nullopt;
  s.watcher("w", "Wendy", unknown);
  s.ask("w", request(1920, 1080, 30));
  EXPECT_EQ(s.told_of<M::MirrorStop>("w"),
            (std::vector<M::MirrorStop>{{0, "Still working out how this computer is reached.", true}}));
  EXPECT_EQ(s.p->starts(), 0u);

  s.move_path("w", link_of(true));
  s.ask("w", request(1920, 1080, 30));
  EXPECT_EQ(s.p->starts(), 1u);
  EXPECT_TRUE(s.told_of<M::MirrorStop>("w").empty());
  EXPECT_EQ(s.mirroring().size(), 1u);
}

TEST(Mirroring, OneCaptureServesTheWatchersItSuitsAndEndsWithTheLast) {
  Sending s;
  for (const char* id : {"a", "b", "c", "d"}) s.watcher(id, id, link_of(true));
  s.ask("a", request(1920, 1080, 30));
  // 1776x1000 costs 1.17 times less than the running capture: it is shared.
  s.ask("b", request(1800, 1000, 30));
  EXPECT_EQ(s.p->starts(), 1u);
  EXPECT_EQ(s.told_of<M::MirrorStarted>("b"), (std::vector<M::MirrorStarted>{{0, 1920, 1080, 30, "h264", false}}));
  EXPECT_EQ(s.p->capture(0)->keyframes(), 2) << "the second watcher starts at a keyframe too";
  // 1600x900 would cost 1.44 times less: a capture of its own.
  s.ask("c", request(1600, 900, 30));
  ASSERT_EQ(s.p->starts(), 2u);
  EXPECT_EQ(s.p->capture(1)->plan, (MirrorPlan{1600, 900, 30, 100}));
  // More frames a second than any capture: a third.
  s.ask("d", request(1920, 1080, 60, {"hevc", "h264"}));
  ASSERT_EQ(s.p->starts(), 3u);
  EXPECT_EQ(s.p->capture(2)->codec, "hevc");
  EXPECT_EQ(s.p->capture(2)->rates(), (std::vector<std::uint32_t>{5'660'928}));
  EXPECT_EQ(s.groups_of(0), 3u);

  auto first = s.p->book(0);
  s.stop_from("a", 0);
  EXPECT_FALSE(ended(first)) << "b still watches it";
  s.stop_from("b", 0);
  EXPECT_TRUE(ended(first));
  EXPECT_EQ(s.groups_of(0), 2u);
  EXPECT_EQ(s.mirroring().size(), 2u);
}

TEST(Mirroring, HevcStartsAtItsOwnRate) {
  Sending s;
  s.watcher("w", "Wendy", link_of(true));
  s.ask("w", request(1920, 1080, 30, {"hevc"}));
  ASSERT_EQ(s.p->starts(), 1u);
  EXPECT_EQ(s.p->capture(0)->rates(), (std::vector<std::uint32_t>{2'830'464}));
  EXPECT_EQ(s.told_of<M::MirrorStarted>("w")[0].codec, "hevc");
}

// A relayed watcher whose own capture cannot start takes any running capture of the screen
// whose picture covers its request, whatever route that capture was started for.
TEST(Mirroring, ARelayedWatcherWhoseCaptureFailsSharesADirectCaptureThatCoversIt) {
  struct Case {
    std::uint32_t w, h;
    std::uint8_t fps;
    bool shared;
  };
  const Case cases[] = {{1920, 1080, 30, true}, {1280, 720, 30, true}, {1280, 720, 15, true},
                        {960, 540, 30, false}, {1280, 720, 10, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " " << int(c.fps));
    Sending s;
    s.watcher("d", "Direct", link_of(true));
    s.watcher("p", "Public", link_of(false, true));
    s.ask("d", request(c.w, c.h, c.fps));
    {
      std::lock_guard lock(s.p->mu);
      s.p->failing = 1;
    }
    s.ask("p", request(1280, 720, 15));
    EXPECT_EQ(s.p->starts(), 1u);
    if (c.shared) {
      EXPECT_EQ(s.told_of<M::MirrorStarted>("p"), (std::vector<M::MirrorStarted>{{0, c.w, c.h, c.fps, "h264", true}}));
      EXPECT_TRUE(s.skips_discardable("p"));
      ASSERT_EQ(s.mirroring().size(), 2u);
      EXPECT_EQ(std::get<2>(s.mirroring()[1]), (MirrorPlan{c.w, c.h, c.fps, 100})) << "the shared capture's plan";
    } else {
      EXPECT_EQ(s.told_of<M::MirrorStop>("p"),
                (std::vector<M::MirrorStop>{{0, "This computer could not read that screen.", true}}));
      ASSERT_EQ(s.mirroring().size(), 1u);
      EXPECT_EQ(std::get<0>(s.mirroring()[0]), "d");
    }
  }
}

TEST(Mirroring, ACaptureThatFailsEndsItsStreamsWithItsText) {
  Sending s;
  s.watcher("w", "Wendy", link_of(true));
  s.ask("w", request(1920, 1080, 30));
  auto book = s.p->book(0);
  {
    std::lock_guard lock(book->mu);
    book->failure = "the screen went dark";
  }
  s.r.clock.advance(1s);
  const auto stops = s.first_told<M::MirrorStop>("w");
  ASSERT_FALSE(stops.empty());
  EXPECT_EQ(stops[0], (M::MirrorStop{0, "That screen stopped being captured: the screen went dark.", true}));
  EXPECT_TRUE(ended(book));
  EXPECT_TRUE(s.mirroring().empty());
}

TEST(Mirroring, TheComputerStopsSharingOneScreenOrAll) {
  Sending s;
  s.watcher("a", "Ann", link_of(true));
  s.watcher("b", "Bob", link_of(true));
  s.ask("a", request(1920, 1080, 30));
  s.ask("b", request(1600, 900, 30));
  (void)s.told("a");
  (void)s.told("b");
  apply_request(s.rt, ipc::req::StopSharing{"a", 0});
  EXPECT_EQ(s.told_of<M::MirrorStop>("a"), (std::vector<M::MirrorStop>{{0, "Stopped at the computer.", true}}));
  EXPECT_TRUE(ended(s.p->book(0)));
  apply_request(s.rt, ipc::req::StopSharing{"a", 0});
  EXPECT_TRUE(s.told("a").empty()) << "nothing to stop";
  on_command(s.rt, command::StopAllStreams{"Screen sharing was turned off on that computer."});
  EXPECT_EQ(s.told_of<M::MirrorStop>("b"),
            (std::vector<M::MirrorStop>{{0, "Screen sharing was turned off on that computer.", true}}));
  EXPECT_TRUE(ended(s.p->book(1)));
  EXPECT_TRUE(s.mirroring().empty());
}

TEST(Mirroring, AKeyframeAskedTooSoonIsOwedAndPaidByTheRateTask) {
  Sending s;
  s.watcher("w", "Wendy", link_of(true));
  s.ask("w", request(1920, 1080, 30));
  auto cap = s.p->capture(0);
  on_network_event(s.rt, net::event::Message{"w", M{M::MirrorKeyframe{0}}});
  EXPECT_EQ(cap->keyframes(), 2);
  // Within the round trip (10 ms) and 200 ms of the last: owed.
  s.r.clock.advance(100ms);
  on_network_event(s.rt, net::event::Message{"w", M{M::MirrorKeyframe{0}}});
  EXPECT_EQ(cap->keyframes(), 2);
  // The rate task's ticks pay it once the wait is over.
  for (int i = 0; i < 4 && cap->keyframes() == 2; ++i) {
    s.r.clock.advance(500ms);
    (void)eventually([&] { return cap->keyframes() == 3; }, 200ms);
  }
  EXPECT_EQ(cap->keyframes(), 3);
}

TEST(Mirroring, PathChangesSettleIntoOneDecisionAndAMoveToThePublicRelayRestartsWithinItsCaps) {
  Sending s;
  s.watcher("w", "Wendy", link_of(true));
  s.ask("w", request(1920, 1080, 30));
  (void)s.told("w");
  auto settling = [&] {
    std::lock_guard lock(s.rt.screens.sending->path_mu);
    return s.rt.screens.sending->path_changes.count("w") > 0;
  };
  auto decisions = [&] {
    std::size_t n = 0;
    std::lock_guard lock(s.rt.start_mu);
    while (auto c = s.rt.parked_commands->try_recv())
      if (auto* r = std::get_if<command::RestartStream>(&*c.item)) n += r->id == "w";
    return n;
  };
  mirroring::on_path_changed(s.rt, "w");
  s.r.clock.advance(1s);
  mirroring::on_path_changed(s.rt, "w");
  s.r.clock.advance(1500ms);
  mirroring::on_path_changed(s.rt, "w");
  std::size_t decided = 0;
  // Up to 5.4 s nothing is decided; by 5.5 s one decision.
  for (int i = 0; i < 29; ++i) {
    s.r.clock.advance(100ms);
    std::this_thread::sleep_for(1ms);
    decided += decisions();
  }
  EXPECT_EQ(decided, 0u);
  EXPECT_TRUE(settling());
  s.r.clock.advance(100ms);
  ASSERT_TRUE(eventually([&] {
    decided += decisions();
    return decided > 0;
  }));
  EXPECT_FALSE(settling());
  s.r.clock.advance(5s);
  std::this_thread::sleep_for(5ms);
  decided += decisions();
  EXPECT_EQ(decided, 1u);

  // The decision: direct to the public relay.
  s.move_path("w", link_of(false, true));
  on_command(s.rt, command::RestartStream{"w"});
  EXPECT_EQ(s.told_of<M::MirrorStarted>("w"), (std::vector<M::MirrorStarted>{{0, 1280, 720, 15, "h264", true}}));
  ASSERT_EQ(s.p->starts(), 2u);
  EXPECT_EQ(s.p->capture(1)->plan, (MirrorPlan{1280, 720, 15, 100}));
  EXPECT_EQ(s.p->capture(1)->rates(), (std::vector<std::uint32_t>{967'680}));
  EXPECT_TRUE(ended(s.p->book(0)));
  {
    std::lock_guard lock(s.rt.view_mu);
    EXPECT_TRUE(s.rt.status.mirroring_relayed.contains({"w", 0}));
  }
  // Nothing moved: nothing happens.
  on_command(s.rt, command::RestartStream{"w"});
  EXPECT_TRUE(s.told("w").empty());
  // Relays switched off: the relayed stream stops.
  {
    std::lock_guard lock(s.rt.config_mu);
    s.rt.config.mirror_relayed = false;
  }
  on_command(s.rt, command::RecheckStreams{});
  EXPECT_EQ(s.told_of<M::MirrorStop>("w"),
            (std::vector<M::MirrorStop>{{0, "That computer only sends its screen over a direct connection.", true}}));
  EXPECT_TRUE(ended(s.p->book(1)));
  EXPECT_TRUE(s.mirroring().empty());
}

TEST(Mirroring, AMadeScreenWhoseStreamStopsForARelayWaitsItsThirtySecondsForTheWatcher) {
  Sending s;
  s.watcher("w", "Wendy", link_of(true));
  auto& sc = s.rt.screens;
  {
    ExtendedScreen made;
    made.made_at = s.r.clock.now();
    made.shown = std::make_pair(0u, s.r.clock.now());
    std::lock_guard lock(sc.extended_mu);
    sc.extended_screens["w"] = std::move(made);
  }
  auto kept = [&] {
    std::lock_guard lock(sc.extended_mu);
    return sc.extended_screens.contains("w");
  };
  s.ask("w", request(1920, 1080, 30));
  ASSERT_EQ(s.mirroring().size(), 1u);
  s.r.clock.advance(40s);
  extend::expire_unwatched_made_screens(s.rt);
  ASSERT_TRUE(kept()) << "watched";
  (void)s.told("w");

  s.move_path("w", link_of(false, true));
  on_command(s.rt, command::RestartStream{"w"});
  EXPECT_EQ(s.told_of<M::MirrorStop>("w"),
            (std::vector<M::MirrorStop>{
                {0, "A new screen needs a direct connection. This computer is reached through the meeting point.", true}}));
  EXPECT_TRUE(s.mirroring().empty());
  extend::expire_unwatched_made_screens(s.rt);
  EXPECT_TRUE(kept()) << "its thirty seconds count from the stream's end";
  s.r.clock.advance(30s);
  extend::expire_unwatched_made_screens(s.rt);
  EXPECT_TRUE(kept());
  s.r.clock.advance(1s);
  extend::expire_unwatched_made_screens(s.rt);
  EXPECT_FALSE(kept());
}

TEST(Mirroring, BadRequestsAreRefusedOrIgnoredWithoutHarm) {
  Sending s;
  s.watcher("w", "Wendy", link_of(true));
  struct Case {
    M::MirrorRequest req;
    std::optional<std::string> refusal;
  };
  std::vector<std::string> many(1000, std::string(40, 'x'));
  many.push_back("h264");
  auto huge = request(4294967295u, 4294967295u, 255, many);
  auto gone = request(1920, 1080, 30);
  gone.monitor = 4294967295u;
  const Case cases[] = {
      {request(0, 1080, 30), "That screen cannot be sent at the size asked for."},
      {request(1920, 0, 30), "That screen cannot be sent at the size asked for."},
      {request(1, 1, 30), "That screen cannot be sent at the size asked for."},
      {gone, "That screen is no longer there."},
      {huge, std::nullopt},
  };
  for (const auto& c : cases) {
    s.ask("w", c.req);
    auto stops = s.told_of<M::MirrorStop>("w");
    if (c.refusal) {
      EXPECT_EQ(stops, (std::vector<M::MirrorStop>{{c.req.monitor, *c.refusal, true}}));
    } else {
      EXPECT_TRUE(stops.empty());
    }
  }
  ASSERT_EQ(s.mirroring().size(), 1u);
  EXPECT_EQ(std::get<2>(s.mirroring()[0]), (MirrorPlan{1920, 1080, 60, 100}));

  // A refused request for the screen it watches ends that stream.
  s.ask("w", request(0, 0, 30));
  EXPECT_EQ(s.told_of<M::MirrorStop>("w"),
            (std::vector<M::MirrorStop>{{0, "That screen cannot be sent at the size asked for.", true}}));
  EXPECT_TRUE(s.mirroring().empty());
  EXPECT_EQ(s.groups_of(0), 0u);

  // Strangers are not served; stale keyframe requests and stops change nothing.
  s.watcher("x", "Stranger", link_of(true));
  s.rt.shared_paired->write([](net::PairedMap& m) { m.erase("x"); });
  const std::size_t starts = s.p->starts();
  s.ask("x", request(1920, 1080, 30));
  on_network_event(s.rt, net::event::Message{"x", M{M::MirrorKeyframe{0}}});
  EXPECT_EQ(s.p->starts(), starts);
  EXPECT_TRUE(s.told("x").empty());
  on_network_event(s.rt, net::event::Message{"w", M{M::MirrorKeyframe{0}}});
  on_network_event(s.rt, net::event::Message{"w", M{M::MirrorKeyframe{4294967295u}}});
  s.stop_from("w", 7);
  EXPECT_TRUE(s.told("w").empty());
}

TEST(Mirroring, AWatcherGoneMidStreamEndsItAndItsCapture) {
  Sending s;
  s.watcher("w", "Wendy", link_of(true));
  s.ask("w", request(1920, 1080, 30));
  auto cap = s.p->capture(0);
  auto book = s.p->book(0);
  // Its connection's queue closes and no other comes.
  {
    std::lock_guard lock(s.mu);
    s.video_tx.erase("w");
  }
  s.video_rx.erase("w");
  cap->sink(encoded(1, true));
  cap.reset();
  EXPECT_TRUE(eventually([&] { return ended(book); }));
  EXPECT_TRUE(eventually([&] { return s.mirroring().empty(); }));
}

// The capture thread, the sender, the rate task and keyframe requests all on one
// capture at once: no lock waits on another in a cycle.
TEST(Mirroring, FramesRatesAndKeyframesOnOneCaptureTakeTheirLocksInOneOrder) {
  Sending s;
  s.watcher("w", "Wendy", link_of(true));
  s.watcher("v", "Vera", link_of(true));
  s.ask("w", request(1920, 1080, 30));
  s.ask("v", request(1920, 1080, 30));
  auto cap = s.p->capture(0);
  ASSERT_TRUE(cap);
  std::atomic<bool> done{false};
  std::thread frames([&] {
    for (int i = 0; i < 3000; ++i) cap->sink(encoded(std::uint8_t(i), i % 40 == 0, i % 3 == 1));
    done = true;
  });
  std::thread keyframes([&] {
    while (!done) {
      mirroring::on_keyframe_request(s.rt, "w", 0, true, 1);
      mirroring::on_keyframe_request(s.rt, "v", 0, false, 0);
    }
  });
  std::thread readers([&] {
    while (!done) {
      for (auto& [id, rx] : s.video_rx) (void)rx.drain();
      s.r.clock.advance(50ms);
      std::this_thread::yield();
    }
  });
  frames.join();
  keyframes.join();
  readers.join();
  for (auto& [id, rx] : s.video_rx) (void)rx.drain();
  s.stop_from("w", 0);
  s.stop_from("v", 0);
  cap.reset();
  EXPECT_TRUE(ended(s.p->book(0)));
}

}  // namespace
}  // namespace sk::runtime
