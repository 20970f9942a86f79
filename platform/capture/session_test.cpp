#include "platform/capture/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/capture/testing.h"

namespace sk::capture {
namespace {

using namespace std::chrono_literals;
using testing::cat;
using testing::FakeInput;
using testing::FakeTransform;

// A screen whose script says, by the time since the start, what each acquire finds.
class FakeSource final : public ScreenSource {
 public:
  struct Script {
    std::function<Acquired(Duration)> acquire = [](Duration) { return Acquired::Nothing; };
    std::function<std::optional<RawRect>(Duration)> rect_now = [](Duration) {
      return std::optional<RawRect>(RawRect{0, 0, 64, 32});
    };
    std::function<bool(Duration)> reopen = [](Duration) { return true; };
    // Set: the source hears of changes, and waiting for one calls this with the time and the limit.
    std::function<void(Duration, Duration)> wait;
  };
  FakeSource(Clock& c, std::shared_ptr<Script> s) : clock_(c), start_(c.now()), s_(std::move(s)) {}
  RawRect rect() const override { return {0, 0, 64, 32}; }
  std::uint8_t rotation() const override { return 0; }
  std::span<const std::uint8_t> picture() const override { return pixels_; }
  std::size_t stride() const override { return 64 * 4; }
  Result<void> first_picture() override { return {}; }
  bool reading() const override { return reading_; }
  Result<Acquired> acquire() override { return s_->acquire(clock_.now() - start_); }
  bool hears_changes() const override { return bool(s_->wait); }
  void wait_for_change(std::chrono::nanoseconds limit) override { s_->wait(clock_.now() - start_, limit); }
  void release() override { reading_ = false; }
  std::optional<RawRect> rect_now() override { return s_->rect_now(clock_.now() - start_); }
  Result<void> reopen() override {
    if (!s_->reopen(clock_.now() - start_)) return Error("not yet");
    reading_ = true;
    return {};
  }
  std::uint8_t rotation_now() override { return 0; }

 private:
  Clock& clock_;
  Instant start_;
  std::shared_ptr<Script> s_;
  std::vector<std::uint8_t> pixels_ = std::vector<std::uint8_t>(64 * 32 * 4, 50);
  bool reading_ = true;
};

// Runs a capture on simulated time: every sleep of the loop moves the clock on,
// until `until`, where the loop is held so that the test can look.
struct Rig {
  ManualClock clock;
  Instant t0 = clock.now();
  Duration until = 10s;
  std::shared_ptr<FakeSource::Script> script = std::make_shared<FakeSource::Script>();
  std::mutex mu;
  std::vector<video::EncodedFrame> frames;
  std::vector<FakeInput> inputs;
  std::atomic<bool> parked{false};
  // Simulated time stands until the test has set the session up.
  std::atomic<bool> go{false};
  // Runs on the loop's thread at every sleep, with the simulated time.
  std::function<void(Duration)> tick;
  // Runs on the loop's thread as each picture goes into the encoder.
  std::function<void(const FakeInput&)> on_input;
  std::atomic<bool> release{false};

  // One step of simulated time, held at `until`.
  void pass(Duration d) {
    while (!go && !release) std::this_thread::sleep_for(1ms);
    if (tick) tick(clock.now() - t0);
    while (clock.now() - t0 + d > until && !release) {
      parked = true;
      std::this_thread::sleep_for(1ms);
    }
    clock.advance(d);
  }

  CaptureOptions options() {
    CaptureOptions o;
    o.clock = &clock;
    o.open_screen = [this](const Monitor&) -> Result<std::unique_ptr<ScreenSource>> {
      return std::unique_ptr<ScreenSource>(std::make_unique<FakeSource>(clock, script));
    };
    o.encoders = {{"Fake", [this](const EncoderSettings&) -> Result<std::unique_ptr<EncoderTransform>> {
                     auto t = std::make_unique<FakeTransform>();
                     t->header = cat({testing::kSps, testing::kPps});
                     t->answer = [this](const FakeInput& in) {
                       if (on_input) on_input(in);
                       std::lock_guard lock(mu);
                       inputs.push_back(in);
                       return FakeTransform::Out{in.forced || inputs.size() == 1 ? testing::kIdr
                                                                                 : testing::kRef,
                                                 in.time_100ns};
                     };
                     return std::unique_ptr<EncoderTransform>(std::move(t));
                   }}};
    o.sleep = [this](Duration d) { pass(d); };
    return o;
  }
  FrameSink sink() {
    return [this](const video::EncodedFrame& f) {
      std::lock_guard lock(mu);
      frames.push_back(f);
    };
  }
  CaptureSession* start(video::MirrorPlan plan = {64, 32, 30, 100}) {
    auto s = start_capture({Monitor{"A", {0, 0, 64, 32}}}, 0, plan, sink(), options());
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().to_string());
    if (s.ok()) session = *s;
    return session.get();
  }
  void wait_parked() {
    go = true;
    while (!parked) std::this_thread::sleep_for(1ms);
  }
  void wait_failed(CaptureSession& s) {
    go = true;
    while (!s.failure_text()) std::this_thread::sleep_for(1ms);
  }
  std::shared_ptr<CaptureSession> session;
  ~Rig() {
    release = true;
    session.reset();
  }
};

Acquired changes_until(Duration d, Duration limit) { return d < limit ? Acquired::New : Acquired::Nothing; }

TEST(StartCapture, RefusesBadIndexesAndPlansBeforeAnyThread) {
  Rig r;
  auto a = start_capture({Monitor{}}, 1, {64, 32, 30, 100}, r.sink(), r.options());
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().message(), "this computer has no screen 1");
  auto b = start_capture({Monitor{}}, 0, {65, 32, 30, 100}, r.sink(), r.options());
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().message(), "a screen cannot be sent as 65x32");
  auto o = r.options();
  o.encoders.clear();
  auto c = start_capture({Monitor{}}, 0, {64, 32, 30, 100}, r.sink(), o);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "this computer has no H.264 encoder");
}

TEST(CaptureLoop, StillScreenGetsOneRefreshAtFourTimesTheRate) {
  Rig r;
  r.script->acquire = [](Duration d) { return changes_until(d, 500ms); };
  auto s = r.start({64, 32, 30, 100});
  r.wait_parked();
  std::lock_guard lock(r.mu);
  ASSERT_GE(r.inputs.size(), 3u);
  const FakeInput& refresh = r.inputs.back();
  EXPECT_TRUE(refresh.forced);
  EXPECT_EQ(refresh.bit_rate, 4'000'000u);  // 4 x the 1,000,000 floor
  const FakeInput& last_regular = r.inputs[r.inputs.size() - 2];
  EXPECT_NEAR(double(refresh.time_100ns - last_regular.time_100ns) / 1e7, 1.0, 0.05);
  EXPECT_TRUE(r.frames.back().keyframe);
  // 16 regular frames in the first half second, then one refresh and nothing for 9 s.
  EXPECT_EQ(r.inputs.size(), 17u);
  EXPECT_FALSE(s->failure_text());
}

TEST(CaptureLoop, NoRefreshBelowTheStartingRate) {
  Rig r;
  r.script->acquire = [](Duration d) { return changes_until(d, 200ms); };
  auto s = r.start();
  s->set_bit_rate(500'000);
  r.wait_parked();
  std::lock_guard lock(r.mu);
  for (const FakeInput& in : r.inputs) EXPECT_FALSE(in.forced && &in != &r.inputs.front());
}

TEST(CaptureLoop, FrameRateCapsAndKeyframeRequests) {
  Rig r;
  r.until = 1s;
  r.script->acquire = [](Duration) { return Acquired::New; };
  auto s = r.start({64, 32, 30, 100});
  s->set_max_fps(10);
  s->request_keyframe();
  r.wait_parked();
  std::lock_guard lock(r.mu);
  // Most frames 100 ms apart once the cap is read.
  ASSERT_GE(r.inputs.size(), 8u);
  const auto n = r.inputs.size();
  EXPECT_EQ(r.inputs[n - 1].time_100ns - r.inputs[n - 2].time_100ns, 1'000'000);
  int forced = 0;
  for (const FakeInput& in : r.inputs) forced += in.forced;
  EXPECT_EQ(forced, 1);
}

TEST(CaptureLoop, ScreenGoneOrResizedEndsTheCapture) {
  struct Case {
    std::optional<RawRect> later;
    const char* text;
  };
  const Case cases[] = {
      {std::nullopt, "that screen is no longer connected"},
      {RawRect{0, 0, 128, 32},
       "that screen is 128x32 now rather than 64x32, and a screen already being sent cannot "
       "change size"},
  };
  for (const Case& c : cases) {
    Rig r;
    r.script->acquire = [](Duration d) { return d < 300ms ? Acquired::New : Acquired::Lost; };
    r.script->rect_now = [&c](Duration) { return c.later; };
    auto s = r.start();
    r.wait_failed(*s);
    EXPECT_EQ(*s->failure_text(), c.text);
  }
}

// Something below the loop throws: the capture has ended, and the session says so as it
// does for any other failure, so that the runtime stops waiting for pictures.
TEST(CaptureLoop, AnExceptionEndsTheCaptureWithAFailureText) {
  Rig r;
  r.script->acquire = [](Duration d) {
    if (d >= 300ms) throw std::runtime_error("the duplication went away");
    return Acquired::New;
  };
  auto s = r.start();
  r.go = true;
  // A bound on the wait only, so that a capture that never says it ended fails rather than hangs.
  for (int i = 0; i < 10'000 && !s->failure_text(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(s->failure_text());
  EXPECT_EQ(*s->failure_text(), "the screen capture failed: the duplication went away");
}

TEST(CaptureLoop, AKeyframeAskedForWhileTheScreenIsAwayWaitsForIt) {
  Rig r;
  r.until = 3s;
  r.script->acquire = [](Duration d) {
    return d < 100ms ? Acquired::New : d < 1s ? Acquired::Lost : Acquired::Nothing;
  };
  r.script->reopen = [](Duration d) { return d >= 2s; };
  bool asked = false;
  r.tick = [&](Duration d) {
    if (d >= 500ms && !asked) r.session->request_keyframe();
    asked |= d >= 500ms;
  };
  auto s = r.start();
  r.wait_parked();
  std::lock_guard lock(r.mu);
  ASSERT_GE(r.inputs.size(), 2u);
  EXPECT_TRUE(r.inputs.back().forced);
  EXPECT_GE(r.inputs.back().time_100ns, 20'000'000);
  EXPECT_FALSE(s->failure_text());
}

// A screen that changes at the given times (since the start): each acquire finds
// whether one came since the last, and a wait for a change ends at the next one.
struct Changes {
  std::vector<Duration> at;
  Duration looked{-1};
  Acquired acquire(Duration now) {
    const bool any = std::any_of(at.begin(), at.end(), [&](Duration t) { return t > looked && t <= now; });
    looked = now;
    return any ? Acquired::New : Acquired::Nothing;
  }
  Duration wait(Duration now, Duration limit) const {
    for (Duration t : at)
      if (t > now) return std::min(limit, t - now);
    return limit;
  }
};

std::vector<double> input_ms(Rig& r) {
  std::lock_guard lock(r.mu);
  std::vector<double> out;
  for (const FakeInput& in : r.inputs) out.push_back(double(in.time_100ns) / 1e4);
  return out;
}

TEST(CaptureLoop, ASourceThatHearsChangesHasThemTakenAtOnceWithinTheCap) {
  Rig r;
  r.until = 3500ms;
  auto changes = std::make_shared<Changes>();
  changes->at.push_back(1005ms);  // one change while the screen was still
  for (Duration t = 2000ms; t < 3000ms; t += 5ms) changes->at.push_back(t);  // then one every 5 ms
  r.script->acquire = [changes](Duration d) { return changes->acquire(d); };
  r.script->wait = [changes, &r](Duration now, Duration limit) { r.pass(changes->wait(now, limit)); };
  auto s = r.start({64, 32, 30, 100});
  r.wait_parked();
  const std::vector<double> ms = input_ms(r);
  ASSERT_FALSE(ms.empty());
  // Taken as it came, not at the next interval.
  EXPECT_NEAR(ms.front(), 1005, 0.5);
  // A screen changing faster than the plan's 30 a second still sends 30 a second.
  int in_second = 0;
  for (std::size_t i = 1; i < ms.size(); ++i) {
    if (ms[i] < 2000 || ms[i] >= 3000) continue;
    ++in_second;
    EXPECT_GE(ms[i] - ms[i - 1], 33.3) << "pictures " << i - 1 << " and " << i;
  }
  EXPECT_GE(in_second, 29);
  EXPECT_LE(in_second, 31);
  EXPECT_FALSE(s->failure_text());
}

TEST(CaptureLoop, ALateEncodeIsCaughtUpBySendingAtOnceNotTwice) {
  Rig r;
  r.until = 1s;
  auto changes = std::make_shared<Changes>();
  for (Duration t = 0ms; t < 1s; t += 1ms) changes->at.push_back(t);
  r.script->acquire = [changes](Duration d) { return changes->acquire(d); };
  r.script->wait = [changes, &r](Duration now, Duration limit) { r.pass(changes->wait(now, limit)); };
  int n = 0;
  r.on_input = [&](const FakeInput&) {
    // Each picture takes a millisecond to encode, the fifth three intervals.
    r.clock.advance(++n == 5 ? 100ms : 1ms);
  };
  auto s = r.start({64, 32, 30, 100});
  r.wait_parked();
  const std::vector<double> ms = input_ms(r);
  ASSERT_GE(ms.size(), 10u);
  EXPECT_GE(ms[5] - ms[4], 100);
  for (std::size_t i = 1; i < ms.size(); ++i) EXPECT_GE(ms[i] - ms[i - 1], 33.3) << "pictures " << i - 1 << " and " << i;
  EXPECT_FALSE(s->failure_text());
}

TEST(CaptureLoop, DroppingTheSessionStopsTheThread) {
  Rig r;
  r.release = true;  // real pace: the loop never parks
  r.start();
  r.session.reset();  // joins
  EXPECT_EQ(r.session, nullptr);
}

}  // namespace
}  // namespace sk::capture
