/*
 * Drives VideoEncoder with a scripted FakeTransform and a hand-moved clock, so that output order,
 * latency and timeouts are exact. A test queues samples or events on the fake, calls put() or an
 * output call, and checks the frames gathered by the sink or the inputs the fake recorded. In
 * synchronous mode one put() drains all queued samples, so a single call can yield several frames
 * or none.
 */
#include "platform/capture/encoder.h"

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "platform/capture/testing.h"

namespace sk::capture {
namespace {

using namespace std::chrono_literals;
using testing::cat;
using testing::FakeTransform;
using testing::kIdr;
using testing::kPps;
using testing::kRef;
using testing::kSps;

// The encoder refers to clock and the sink captures this, so a Rig must stay where it was built.
// clock is declared before enc and so outlives it; fake points into the transform that enc owns.
struct Rig {
  ManualClock clock;
  FakeTransform* fake = nullptr;
  std::unique_ptr<VideoEncoder> enc;
  std::vector<video::EncodedFrame> frames;
  FrameSink sink = [this](const video::EncodedFrame& f) { frames.push_back(f); };

  // setup runs before the encoder is built, because the constructor already asks for the sequence
  // header. A header set on fake later is seen only at the next refresh.
  explicit Rig(std::function<void(FakeTransform&)> setup = {}) {
    auto t = std::make_unique<FakeTransform>();
    fake = t.get();
    if (setup) setup(*fake);
    enc = std::make_unique<VideoEncoder>(std::move(t), 1'000'000, clock);
  }
  // Six bytes are a 2x2 NV12 picture: 4 of luma and 2 of chroma. 1033 ms splits into 1 s and
  // 33,000,000 ns.
  Result<void> put(std::uint64_t ms, bool key = false) {
    const std::vector<std::uint8_t> pic(6, 0);
    return enc->encoder_input(pic, ms / 1000, std::uint32_t(ms % 1000) * 1'000'000, 30, key,
                              clock.now(), sink);
  }
};

TEST(EncoderOutput, ParameterSetsGoInFrontOfKeyframesThatLackThem) {
  {
    // Picture-less output, then an IDR frame without parameter sets.
    Rig r;
    r.fake->outputs.push_back({cat({kSps, kPps}), 0});
    r.fake->outputs.push_back({kIdr, 0});
    ASSERT_TRUE(r.put(0).ok());
    // Two samples but one frame: the first has no slice and is only held back.
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].data, cat({kSps, kPps, kIdr}));
    EXPECT_TRUE(r.frames[0].keyframe);
    EXPECT_FALSE(r.frames[0].droppable);
  }
  {
    // Picture-less output, then a non-IDR frame: unchanged, and the kept sets are gone.
    Rig r;
    // These bytes become both the pending and the lasting sets. The kRef frame clears the pending
    // ones, so the later IDR can only get them from the lasting copy.
    r.fake->outputs.push_back({kPps, 0});
    r.fake->outputs.push_back({kRef, 0});
    r.fake->outputs.push_back({kIdr, 0});
    ASSERT_TRUE(r.put(0).ok());
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[0].data, kRef);
    EXPECT_EQ(r.frames[1].data, cat({kPps, kIdr}));  // from parameter_sets, first seen
  }
  {
    // An IDR frame that carries its sets goes out unchanged.
    Rig r;
    // Differs from the sets inside the sample, so a wrongly added header would show up in the
    // data.
    r.fake->header = kPps;
    r.fake->outputs.push_back({cat({kSps, kIdr}), 0});
    ASSERT_TRUE(r.put(0).ok());
    EXPECT_EQ(r.frames.at(0).data, cat({kSps, kIdr}));
  }
  {
    // None seen yet: the encoder is asked for its sequence header.
    Rig r;
    r.fake->outputs.push_back({kIdr, 0});
    r.fake->header = cat({kSps, kPps});  // known only after opening
    ASSERT_TRUE(r.put(0).ok());
    EXPECT_EQ(r.frames.at(0).data, cat({kSps, kPps, kIdr}));
    EXPECT_TRUE(r.frames[0].keyframe);
  }
}

TEST(EncoderOutput, AKeyframeNoDecoderCanStartAtIsNotCalledOne) {
  std::vector<std::string> lines;
  log::set_filter("info");
  log::set_writer([&](std::string_view l) { lines.emplace_back(l); });
  std::vector<testing::FakeInput> inputs;
  Rig r([&](FakeTransform& f) { f.record = &inputs; });
  r.fake->outputs.push_back({kIdr, 0});
  r.fake->outputs.push_back({kIdr, 0});
  ASSERT_TRUE(r.put(0).ok());
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.frames[0].data, kIdr);
  // An IDR by its bytes, but with no sets known from header or output it is not reported as a
  // keyframe. It is not droppable either.
  EXPECT_FALSE(r.frames[0].keyframe);
  EXPECT_FALSE(r.frames[0].droppable);
  ASSERT_TRUE(r.put(33).ok());
  ASSERT_EQ(inputs.size(), 2u);
  // The debt arises only while the first put() drains its output, after that picture was fed.
  EXPECT_FALSE(inputs[0].forced);
  EXPECT_TRUE(inputs[1].forced);  // the next picture is asked to be a keyframe
  // The writer refers to the local lines, so it is taken off before the test returns.
  log::set_writer(nullptr);
  log::set_filter("");
  int warns = 0;
  for (const auto& l : lines) warns += l.find("a keyframe went out without its parameter sets") != std::string::npos;
  // Two bare keyframes went out, but an encoder warns only once.
  EXPECT_EQ(warns, 1);
}

// The inputs are captured at 0, 10, 20, 30 and 40 ms on the clock, which then stands at 50. A
// match with the third therefore gives 50 - 20 = 30 ms.
TEST(EncoderOutput, LatencyMatchesTheLastInputNotAfterTheOutput) {
  Rig r;
  for (std::uint64_t ms : {33, 66, 100, 133, 166}) {
    ASSERT_TRUE(r.put(ms).ok());
    r.clock.advance(10ms);
  }
  EXPECT_EQ(r.enc->pending_inputs().size(), 5u);
  // Earlier than every pending input: no latency, the ring unchanged.
  r.fake->outputs.push_back({kRef, 100000});
  ASSERT_TRUE(r.enc->encoder_output(r.sink).ok());
  EXPECT_FALSE(r.frames.back().latency_ms);
  EXPECT_EQ(r.frames.back().time_ms, 10u);
  EXPECT_EQ(r.enc->pending_inputs().size(), 5u);
  // Matching the third: the first three leave, latency from the third's capture.
  r.fake->outputs.push_back({kRef, 1000000});
  ASSERT_TRUE(r.enc->encoder_output(r.sink).ok());
  EXPECT_EQ(r.frames.back().latency_ms, std::optional<std::uint32_t>(30));
  EXPECT_EQ(r.frames.back().time_ms, 100u);
  EXPECT_EQ(r.enc->pending_inputs().size(), 2u);
  // No sample time: the last input's.
  r.fake->outputs.push_back({testing::kNonRef, std::nullopt});
  ASSERT_TRUE(r.enc->encoder_output(r.sink).ok());
  // A sample without a time takes that of the newest input, 166.
  EXPECT_EQ(r.frames.back().time_ms, 166u);
  EXPECT_TRUE(r.frames.back().droppable);
}

TEST(EncoderInput, RingHoldsSixteenAndSamplesAreStamped) {
  std::vector<testing::FakeInput> inputs;
  Rig r([&](FakeTransform& f) { f.record = &inputs; });
  for (int i = 0; i < 17; ++i) ASSERT_TRUE(r.put(std::uint64_t(i) * 33).ok());
  // No output is queued, so only the size limit removes entries: the 17th input pushes out the one
  // at 0 ms and leaves 33 in front.
  EXPECT_EQ(r.enc->pending_inputs().size(), 16u);
  EXPECT_EQ(r.enc->pending_inputs().front().time_ms, 33u);
  EXPECT_EQ(inputs[1].time_100ns, 330000);
  EXPECT_EQ(inputs[1].duration, 333333);
  EXPECT_EQ(sample_duration(0), 10000000);
  EXPECT_EQ(sample_duration(1), 10000000);
  EXPECT_EQ(sample_duration(30), 333333);
}

TEST(EncoderOutput, AFailedOutputCallKeepsTheTextOfTheStepThatFailed) {
  // Only the compressing call itself says that a frame did not compress; a buffer
  // that could not be made or read says so alone.
  const char* texts[] = {"a frame did not compress: out of memory",
                         "could not make room for a compressed frame (out of memory)",
                         "could not read a compressed frame (out of memory)"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Rig r([&](FakeTransform& f) { f.output_failure = text; });
    auto res = r.put(0);
    ASSERT_FALSE(res.ok());
    // The error must pass through encoder_output() and input() without added words.
    EXPECT_EQ(res.error().to_string(), text);
    EXPECT_TRUE(r.frames.empty());
  }
}

TEST(EncoderInput, KeyframeRequestWithoutCodecSettingsIsSkipped) {
  std::vector<testing::FakeInput> inputs;
  Rig r([&](FakeTransform& f) {
    f.record = &inputs;
    f.codec_settings = false;
  });
  // The request is dropped without an error, and the picture is still encoded.
  ASSERT_TRUE(r.put(0, true).ok());
  EXPECT_FALSE(inputs.at(0).forced);
}

TEST(EncoderInput, AsynchronousEncoderWaitsForInputRequests) {
  {
    // Never asked: fails after 2 s with the encoder's name.
    Rig r([](FakeTransform& f) {
      f.async = true;
      f.label = "Hardware H.264";
    });
    // Each empty poll moves the clock by 100 ms, so the 2 s deadline is passed after 21 polls with
    // hardly any real waiting.
    r.fake->on_event_poll = [&] { r.clock.advance(100ms); };
    auto res = r.put(0);
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().message(), "Hardware H.264 stopped asking for frames");
  }
  {
    Rig r([](FakeTransform& f) { f.async = true; });
    r.fake->events = {kEventNeedInput, kEventNeedInput};
    ASSERT_TRUE(r.put(0).ok());
    // The wait collects both requests and the picture uses one.
    EXPECT_EQ(r.enc->need_input(), 1u);
    r.fake->outputs.push_back({cat({kSps, kPps, kIdr}), 0});
    r.fake->events = {kEventHaveOutput};
    // Output can also be collected between pictures, with no new input.
    auto drained = r.enc->drain_encoder_events(r.sink);
    ASSERT_TRUE(drained.ok());
    EXPECT_TRUE(*drained);
    EXPECT_EQ(r.frames.size(), 1u);
    // False here means that the queue was empty, not that something failed.
    EXPECT_FALSE(*r.enc->drain_encoder_events(r.sink));
  }
}

}  // namespace
}  // namespace sk::capture
