// Media Foundation's encoders: the search over what Windows lists, and the set-up,
// input, output and events of one encoder, driven through a scripted transform
// of the test's own where Windows (wine) lists none.

#include <gtest/gtest.h>

#include "platform/capture/encoder.h"
#include "platform/capture/encoders.h"
#include "platform/capture/encoders_mf_win32.h"
#include "platform/capture/testing.h"
#include "platform/capture/testing_mf_win32.h"
#include "platform/windows/screens/media_win32.h"

namespace sk::capture {
namespace {

using mf_testing::FakeActivate;
using mf_testing::FakeMft;
using mf_testing::ScriptedOutput;
using testing::cat;
using testing::kIdr;
using testing::kPps;
using testing::kRef;
using testing::kSps;
using windows::Com;

// Expected values further down are worked out from these settings: frame size, frame rate, bit
// rate, keyframe interval, sample duration and output buffer size. Change them together.
const EncoderSettings kSettings{64, 32, 30, 2'000'000};
const std::vector<std::uint8_t> kPrefixNal{0, 0, 0, 1, 0x6e, 0x01, 0x02};
// Stands apart from kSps so that the bytes in front of a keyframe show which parameter sets were
// used.
const std::vector<std::uint8_t> kOtherSps{0, 0, 0, 1, 0x67, 0x4d, 0x00, 0x28};

template <class I, class T>
Com<I> as(const Com<T>& c) {
  c->AddRef();
  return Com<I>(static_cast<I*>(c.get()));
}

// Expected messages are put together from this text, so the tests do not depend on how the system
// words E_FAIL.
const std::string& failure() {
  static const std::string text = hr_text(E_FAIL);
  return text;
}

// A missing attribute is recorded as a failure and read as 0, and the test goes on to its other
// checks. The two readers below work the same way.
std::uint64_t attribute64(IMFAttributes* a, const GUID& key) {
  UINT64 v = 0;
  EXPECT_TRUE(SUCCEEDED(a->GetUINT64(key, &v)));
  return v;
}
std::uint32_t attribute32(IMFAttributes* a, const GUID& key) {
  UINT32 v = 0;
  EXPECT_TRUE(SUCCEEDED(a->GetUINT32(key, &v)));
  return v;
}
GUID attribute_guid(IMFAttributes* a, const GUID& key) {
  GUID v = GUID_NULL;
  EXPECT_TRUE(SUCCEEDED(a->GetGUID(key, &v)));
  return v;
}

// One scripted encoder behind its activation object.
struct Encoder {
  // Has to be declared before activate, whose constructor is given this transform; members are
  // initialised in the order of declaration.
  Com<FakeMft> mft{new FakeMft};
  Com<FakeActivate> activate;

  explicit Encoder(const wchar_t* name = L"Fake H.264 Encoder") : activate(new FakeActivate(mft, name)) {}
  // Goes through the same listing function as the real search, with a list of one, so a candidate
  // made here has the name and open step that the search would use.
  EncoderCandidate candidate() const { return media_foundation_candidates({as<IMFActivate>(activate)}).front(); }
  Result<std::unique_ptr<EncoderTransform>> open(const EncoderSettings& s = kSettings) const {
    return candidate().open(s);
  }
};

// Every test here also checks for leaks: the number of live fakes is noted before the body and
// compared after it. TearDown runs once the body's local objects are destroyed, so an Encoder or
// Coding still counted then is held by a reference that nobody released.
class MediaFoundationEncoders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(windows::start_media_foundation());
    alive_before_ = mf_testing::live_fakes;
  }
  void TearDown() override {
    EXPECT_EQ(mf_testing::live_fakes.load(), alive_before_) << "something made was not released";
  }

  // As a member it is constructed before SetUp starts Media Foundation and destroyed after
  // TearDown has counted the fakes.
  windows::ComApartment com_;
  int alive_before_ = 0;
};

TEST_F(MediaFoundationEncoders, WithNoneListedTheSearchSaysThereIsNoEncoder) {
  const std::vector<EncoderCandidate> list = encoder_candidates();
  // The result depends on the machine: where Windows does list encoders, the message for an empty
  // list cannot be tested.
  if (!list.empty())
    GTEST_SKIP() << "this Windows lists " << list.size() << " H.264 encoders, the first \"" << list.front().name
                 << "\"";
  auto e = open_encoder(kSettings, list);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().to_string(), "this computer has no H.264 encoder");
}

TEST_F(MediaFoundationEncoders, CandidatesAreNamedInTheOrderGiven) {
  // The null name stands for an activation object without a friendly name, which still has to
  // appear in the list under a substitute.
  Encoder named, unnamed(nullptr);
  const auto list = media_foundation_candidates({as<IMFActivate>(named.activate), as<IMFActivate>(unnamed.activate)});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Fake H.264 Encoder");
  EXPECT_EQ(list[1].name, "an unnamed encoder");
  // Listing activates nothing.
  EXPECT_TRUE(named.mft->calls.empty());
}

TEST_F(MediaFoundationEncoders, SetUpDescribesBothTypesAndTheCodecSettings) {
  Encoder e;
  e.mft->info.cbSize = 1000;
  auto opened = e.open();
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ((*opened)->name(), "Fake H.264 Encoder");
  EXPECT_FALSE((*opened)->asynchronous());
  EXPECT_TRUE((*opened)->has_codec_settings());

  // The whole conversation in order, so an added, missing or moved call fails. The output type is
  // set before the input type, the stream information is asked for once both are set, and the
  // streaming messages come last.
  const std::vector<std::string> calls{"SetOutputType", "SetInputType",    "GetOutputStreamInfo",
                                       "FLUSH",         "BEGIN_STREAMING", "START_OF_STREAM"};
  EXPECT_EQ(e.mft->calls, calls);
  IMFAttributes* attrs = e.mft->attributes->store();
  EXPECT_EQ(attribute32(attrs, MF_LOW_LATENCY), 1u);
  // Here the lookup is meant to fail: the attribute has to be absent, not merely zero.
  UINT32 unlock = 0;
  EXPECT_FALSE(SUCCEEDED(attrs->GetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, &unlock))) << "a synchronous encoder is unlocked";

  IMFMediaType* out = e.mft->output_type.get();
  ASSERT_TRUE(out);
  EXPECT_EQ(attribute_guid(out, MF_MT_MAJOR_TYPE), MFMediaType_Video);
  EXPECT_EQ(attribute_guid(out, MF_MT_SUBTYPE), MFVideoFormat_H264);
  EXPECT_EQ(attribute32(out, MF_MT_AVG_BITRATE), 2'000'000u);
  // Media Foundation packs two 32-bit numbers into such an attribute, the first in the upper half:
  // width over height here, numerator over denominator for the rate and the aspect ratio.
  EXPECT_EQ(attribute64(out, MF_MT_FRAME_SIZE), (64ull << 32) | 32);
  EXPECT_EQ(attribute64(out, MF_MT_FRAME_RATE), (30ull << 32) | 1);
  EXPECT_EQ(attribute64(out, MF_MT_PIXEL_ASPECT_RATIO), (1ull << 32) | 1);
  EXPECT_EQ(attribute32(out, MF_MT_INTERLACE_MODE), 2u);
  EXPECT_EQ(attribute32(out, MF_MT_MPEG2_PROFILE), 77u);
  EXPECT_EQ(attribute32(out, MF_MT_YUV_MATRIX), 1u);
  EXPECT_EQ(attribute32(out, MF_MT_VIDEO_NOMINAL_RANGE), 2u);

  IMFMediaType* in = e.mft->input_type.get();
  ASSERT_TRUE(in);
  EXPECT_EQ(attribute_guid(in, MF_MT_MAJOR_TYPE), MFMediaType_Video);
  EXPECT_EQ(attribute_guid(in, MF_MT_SUBTYPE), MFVideoFormat_NV12);
  EXPECT_EQ(attribute64(in, MF_MT_FRAME_SIZE), (64ull << 32) | 32);
  EXPECT_EQ(attribute64(in, MF_MT_FRAME_RATE), (30ull << 32) | 1);
  EXPECT_EQ(attribute64(in, MF_MT_PIXEL_ASPECT_RATIO), (1ull << 32) | 1);
  EXPECT_EQ(attribute32(in, MF_MT_INTERLACE_MODE), 2u);

  struct Want {
    GUID property;
    VARTYPE type;
    ULONG value;
  };
  // Both the values and their order are checked. The 0 in the VT_BOOL row is a filler that is not
  // compared; the loop expects VARIANT_TRUE for that type. The last value, 300, is ten seconds of
  // pictures at 30 a second.
  const Want want[] = {{CODECAPI_AVEncVideoTemporalLayerCount, VT_UI4, 2},
                       {CODECAPI_AVLowLatencyMode, VT_BOOL, 0},
                       {CODECAPI_AVEncCommonRateControlMode, VT_UI4, 0},
                       {CODECAPI_AVEncCommonMeanBitRate, VT_UI4, 2'000'000},
                       {CODECAPI_AVEncMPVGOPSize, VT_UI4, 300}};
  // Stops the test on a different count, since the loop indexes codec_values by the positions in
  // want.
  ASSERT_EQ(e.mft->codec_values.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const auto& got = e.mft->codec_values[i];
    EXPECT_EQ(got.property, want[i].property) << "setting " << i;
    EXPECT_EQ(got.type, want[i].type) << "setting " << i;
    if (got.type == VT_UI4) {
      EXPECT_EQ(got.ui4, want[i].value) << "setting " << i;
    } else {
      EXPECT_EQ(got.flag, VARIANT_TRUE) << "setting " << i;
    }
  }
  // An encoder that was accepted must stay usable, so neither the transform nor its activation
  // object may have been shut down.
  EXPECT_EQ(e.mft->shutdowns, 0);
  EXPECT_EQ(e.activate->shutdowns, 0);
}

TEST_F(MediaFoundationEncoders, FrameRateAndKeyframeIntervalFollowThePlan) {
  struct Case {
    std::uint8_t fps;
    std::uint64_t rate;
    ULONG gop;
  };
  // The interval is ten times the rate: 1 gives 10 and 60 gives 600. A rate of 0 is described to
  // the encoder as 1/1, while the interval stays 0.
  for (const Case c : {Case{1, (1ull << 32) | 1, 10}, Case{60, (60ull << 32) | 1, 600},
                       Case{0, (1ull << 32) | 1, 0}}) {
    Encoder e;
    ASSERT_TRUE(e.open({64, 32, c.fps, 1'000'000}));
    EXPECT_EQ(attribute64(e.mft->output_type.get(), MF_MT_FRAME_RATE), c.rate) << int(c.fps);
    EXPECT_EQ(attribute64(e.mft->input_type.get(), MF_MT_FRAME_RATE), c.rate) << int(c.fps);
    ASSERT_FALSE(e.mft->codec_values.empty());
    // The interval is the last setting made at set-up, which is why back() finds it.
    EXPECT_EQ(e.mft->codec_values.back().property, CODECAPI_AVEncMPVGOPSize);
    EXPECT_EQ(e.mft->codec_values.back().ui4, c.gop) << int(c.fps);
  }
}

TEST_F(MediaFoundationEncoders, CodecSettingsAreOptionalAndTheirRefusalsOnlyLogged) {
  Encoder refusing;
  refusing.mft->codec_refusal = E_NOTIMPL;
  auto r = refusing.open();
  ASSERT_TRUE(r) << r.error().to_string();
  // All five settings were still tried: one refusal does not end the sequence.
  EXPECT_EQ(refusing.mft->codec_values.size(), 5u);

  Encoder bare;
  // Without the codec interface, opening still succeeds, and the two later requests must pass
  // without effect or crash.
  bare.mft->codec_api = false;
  auto b = bare.open();
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_FALSE((*b)->has_codec_settings());
  (*b)->force_keyframe();
  (*b)->set_mean_bit_rate(5'000'000);
  EXPECT_TRUE(bare.mft->codec_values.empty());
}

// Each case breaks one step of the set-up and expects that step's own message, with the activation
// object shut down exactly once.
TEST_F(MediaFoundationEncoders, ARejectedCandidateIsShutDownWithItsText) {
  struct Case {
    const char* what;
    std::function<void(Encoder&)> arrange;
    std::string text;
  };
  const std::string d = failure();
  const Case cases[] = {
      {"activation", [](Encoder& e) { e.activate->activation = E_FAIL; }, "Fake H.264 Encoder: " + d},
      {"unlock",
       [](Encoder& e) {
         // Only an asynchronous encoder is unlocked, so the refusal of that attribute would go
         // unnoticed on a synchronous one.
         e.mft->make_asynchronous();
         e.mft->attributes->refuse[MF_TRANSFORM_ASYNC_UNLOCK] = E_FAIL;
       },
       "could not unlock this encoder (" + d + ")"},
      {"output type", [](Encoder& e) { e.mft->fail["SetOutputType"] = E_FAIL; },
       "this encoder will not produce H.264 at that size (" + d + ")"},
      {"input type", [](Encoder& e) { e.mft->fail["SetInputType"] = E_FAIL; },
       "this encoder will not take the picture we can give it (" + d + ")"},
      {"stream info", [](Encoder& e) { e.mft->fail["GetOutputStreamInfo"] = E_FAIL; },
       "this encoder would not say how big its output is (" + d + ")"},
      {"begin streaming", [](Encoder& e) { e.mft->fail["BEGIN_STREAMING"] = E_FAIL; }, d},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh encoder for each case keeps the shutdown counts and scripted failures apart.
    Encoder e;
    c.arrange(e);
    auto r = e.open();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.text);
    EXPECT_EQ(e.activate->shutdowns, 1);
    // Only an activated transform is shut down itself.
    EXPECT_EQ(e.mft->shutdowns, e.activate->activation == S_OK ? 1 : 0);
  }
}

TEST_F(MediaFoundationEncoders, TheSearchTakesTheFirstCandidateThatAcceptsEverything) {
  // The first one fails only at its input type, after it was activated and had accepted an output
  // type, so the search has to shut it down before it moves on.
  Encoder refuses(L"First"), accepts(L"Second");
  refuses.mft->fail["SetInputType"] = E_FAIL;
  auto opened = open_encoder(kSettings, {refuses.candidate(), accepts.candidate()});
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ((*opened)->name(), "Second");
  EXPECT_EQ(refuses.mft->shutdowns, 1);
  EXPECT_EQ(accepts.mft->shutdowns, 0);
  EXPECT_EQ(accepts.mft->calls.front(), "SetOutputType");

  // The two fail at different steps so that their messages differ; the text expected below is that
  // of the last candidate tried.
  Encoder a(L"A"), b(L"B");
  a.mft->fail["SetOutputType"] = E_FAIL;
  b.mft->fail["SetInputType"] = E_FAIL;
  auto none = open_encoder(kSettings, {a.candidate(), b.candidate()});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "this encoder will not take the picture we can give it (" + failure() + ")");
}

// A synchronous encoder fed through the capture's wrapper.
struct Coding {
  // Declared before video so that it is destroyed after it: the wrapper still sends its closing
  // messages to the transform when it goes.
  Encoder e;
  std::unique_ptr<VideoEncoder> video;
  std::vector<video::EncodedFrame> frames;
  // Captures this, so a Coding has to stay where it was made; a copy's sink would fill the frames
  // of the first object.
  FrameSink sink = [this](const video::EncodedFrame& f) { frames.push_back(f); };
  // One NV12 picture of 64 x 32, 3072 bytes. The values step by 7 and wrap at 256, so neighbouring
  // bytes differ and a shifted copy would show.
  const std::vector<std::uint8_t> picture = [] {
    std::vector<std::uint8_t> p(64 * 32 * 3 / 2);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = std::uint8_t(i * 7);
    return p;
  }();

  explicit Coding(std::function<void(FakeMft&)> arrange = {}) {
    // Has to come before open(), which reads the output flags and whether the encoder is
    // asynchronous.
    if (arrange) arrange(*e.mft.get());
    auto t = e.open();
    EXPECT_TRUE(t) << t.error().to_string();
    if (t) video = std::make_unique<VideoEncoder>(std::move(*t), kSettings.bit_rate);
  }
  Result<void> put(std::uint64_t ms, bool keyframe = false) {
    // Splits the time into whole seconds and nanoseconds: 1100 ms becomes 1 s and 100,000,000 ns.
    return video->encoder_input(picture, ms / 1000, std::uint32_t(ms % 1000) * 1'000'000, 30, keyframe,
                                Instant{}, sink);
  }
};

TEST_F(MediaFoundationEncoders, PicturesGoInAndFramesComeOutThroughOneReusedBuffer) {
  Coding c;
  ASSERT_TRUE(c.video);
  FakeMft& mft = *c.e.mft.get();
  // Parameter sets alone, then a keyframe without them behind a prefix unit.
  mft.outputs.push_back({S_OK, cat({kSps, kPps}), 0});
  mft.outputs.push_back({S_OK, cat({kPrefixNal, kIdr}), 0, false, true});
  ASSERT_TRUE(c.put(0));
  ASSERT_EQ(c.frames.size(), 1u);
  // The first output made no frame of its own. Its parameter sets were kept and placed before the
  // keyframe, and the prefix unit was dropped.
  EXPECT_EQ(c.frames[0].data, cat({kSps, kPps, kIdr}));
  EXPECT_TRUE(c.frames[0].keyframe);
  EXPECT_EQ(c.frames[0].time_ms, 0u);

  // The encoder changes its output type: the new one's sequence header serves the next keyframe.
  ASSERT_TRUE(SUCCEEDED(MFCreateMediaType(mft.offered.put())));
  const std::vector<std::uint8_t> header = cat({kOtherSps, kPps});
  // The keyframe scripted below carries no parameter sets, so this blob is the only source of the
  // new ones.
  mft.offered->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, header.data(), UINT32(header.size()));
  mft.outputs.push_back({MF_E_TRANSFORM_STREAM_CHANGE, {}, {}, false, true});
  // Sample times count units of 100 ns, so 1'000'000 is the 100 ms expected in time_ms.
  mft.outputs.push_back({S_OK, kIdr, 1'000'000});
  mft.outputs.push_back({S_OK, kRef, {}});
  // Set before the picture goes in, so the bit rate comes second to last in codec_values and the
  // keyframe request last.
  c.video->transform().set_mean_bit_rate(3'000'000);
  ASSERT_TRUE(c.put(100, true));
  ASSERT_EQ(c.frames.size(), 3u);
  EXPECT_EQ(c.frames[1].data, cat({kOtherSps, kPps, kIdr}));
  EXPECT_EQ(c.frames[1].time_ms, 100u);
  EXPECT_EQ(c.frames[2].data, kRef);
  EXPECT_FALSE(c.frames[2].keyframe);
  EXPECT_EQ(c.frames[2].time_ms, 100u) << "a sample without a time takes the last input's";
  // The same object, not an equal one: the type the encoder offered was handed back to it.
  EXPECT_EQ(mft.output_type.get(), mft.offered.get());

  ASSERT_EQ(mft.fed.size(), 2u);
  EXPECT_EQ(mft.fed[0].bytes, c.picture);
  EXPECT_EQ(mft.fed[0].time, 0);
  EXPECT_EQ(mft.fed[1].time, 1'000'000);
  // One thirtieth of a second in units of 100 ns: 10,000,000 / 30, rounded down.
  EXPECT_EQ(mft.fed[1].duration, 333'333);
  // Five settings from the set-up plus the two made since; the lines below count back from the
  // end.
  ASSERT_GE(mft.codec_values.size(), 7u);
  const auto& rate = mft.codec_values[mft.codec_values.size() - 2];
  const auto& key = mft.codec_values.back();
  EXPECT_EQ(rate.property, CODECAPI_AVEncCommonMeanBitRate);
  EXPECT_EQ(rate.ui4, 3'000'000u);
  EXPECT_EQ(key.property, CODECAPI_AVEncVideoForceKeyFrame);
  EXPECT_EQ(key.ui4, 1u);

  // Every output call got the same buffer, of the picture's luma size at least.
  ASSERT_FALSE(mft.output_buffers.empty());
  for (std::size_t i = 0; i < mft.output_buffers.size(); ++i) {
    EXPECT_EQ(mft.output_buffers[i], mft.output_buffers[0]);
    EXPECT_EQ(mft.output_buffer_sizes[i], 64u * 32u);
  }

  // Remembers how many calls came before, so that only those made by destroying the wrapper are
  // compared.
  const std::size_t before = mft.calls.size();
  c.video.reset();
  const std::vector<std::string> ending(mft.calls.begin() + std::ptrdiff_t(before), mft.calls.end());
  EXPECT_EQ(ending, (std::vector<std::string>{"END_OF_STREAM", "END_STREAMING", "FLUSH"}));
  EXPECT_EQ(mft.shutdowns, 0) << "an encoder in use keeps no activation object to shut down";
}

TEST_F(MediaFoundationEncoders, AnEncoderThatProvidesItsOwnSamplesIsGivenNone) {
  Coding c([](FakeMft& m) {
    // Media Foundation's flag for a transform that allocates its own output samples; the caller
    // then passes no sample in.
    m.info.dwFlags = MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
    m.info.cbSize = 100'000;
  });
  ASSERT_TRUE(c.video);
  FakeMft& mft = *c.e.mft.get();
  // An output without bytes is not a frame: two outputs are scripted, and one frame is expected.
  mft.outputs.push_back({S_OK, {}, {}, true});
  mft.outputs.push_back({S_OK, cat({kSps, kPps, kIdr}), 5'000'000});
  ASSERT_TRUE(c.put(500));
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_EQ(c.frames[0].data, cat({kSps, kPps, kIdr}));
  EXPECT_EQ(c.frames[0].time_ms, 500u);
  // Stays empty because no output call brought a buffer from the caller.
  EXPECT_TRUE(mft.output_buffers.empty());
}

TEST_F(MediaFoundationEncoders, FailuresOfInputAndOutputCarryTheirTexts) {
  struct Case {
    const char* what;
    std::function<void(FakeMft&)> arrange;
    std::string text;
  };
  const std::string d = failure();
  const Case cases[] = {
      {"input", [](FakeMft& m) { m.fail["ProcessInput"] = E_FAIL; }, "the encoder would not take a picture (" + d + ")"},
      {"output", [](FakeMft& m) { m.outputs.push_back({E_FAIL, {}, {}}); }, "a frame did not compress: " + d},
      {"no type offered",
       [](FakeMft& m) {
         m.outputs.push_back({MF_E_TRANSFORM_STREAM_CHANGE, {}, {}});
         m.fail["GetOutputAvailableType"] = E_FAIL;
       },
       "the encoder changed its mind and would not say to what (" + d + ")"},
      {"offered type refused",
       [](FakeMft& m) {
         MFCreateMediaType(m.offered.put());
         m.outputs.push_back({MF_E_TRANSFORM_STREAM_CHANGE, {}, {}});
         m.fail["SetOutputType"] = E_FAIL;
       },
       "the encoder changed to something it would not accept (" + d + ")"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Coding c;
    ASSERT_TRUE(c.video);
    // The failure is arranged after the encoder is open. A failing SetOutputType set any earlier
    // would already stop the set-up and never reach the change of type.
    k.arrange(*c.e.mft.get());
    auto r = c.put(0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), k.text);
  }
}

TEST_F(MediaFoundationEncoders, AnAsynchronousEncoderIsUnlockedAndDrivenByItsEvents) {
  Coding c([](FakeMft& m) { m.make_asynchronous(); });
  ASSERT_TRUE(c.video);
  FakeMft& mft = *c.e.mft.get();
  EXPECT_TRUE(c.video->transform().asynchronous());
  EXPECT_EQ(attribute32(mft.attributes->store(), MF_TRANSFORM_ASYNC_UNLOCK), 1u);

  // An asynchronous transform takes a picture only after it has asked for one, so this first
  // request must be queued before put().
  mft.events.push_back(METransformNeedInput);
  // Runs when the transform is fed. It queues a frame with the event that announces it and then a
  // further request, so the frame can arrive within the same put().
  mft.after_input = [&mft] {
    mft.outputs.push_back({S_OK, cat({kSps, kPps, kIdr}), 0});
    mft.events.push_back(METransformHaveOutput);
    mft.events.push_back(METransformNeedInput);
  };
  ASSERT_TRUE(c.put(0));
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_TRUE(c.frames[0].keyframe);
  // Two requests came and one picture was fed, so one request is left for the next picture.
  EXPECT_EQ(c.video->need_input(), 1u);
  auto idle = c.video->drain_encoder_events(c.sink);
  ASSERT_TRUE(idle);
  // An empty event queue is a success that reports false, unlike the failing GetEvent below, which
  // is an error.
  EXPECT_FALSE(*idle);

  mft.fail["GetEvent"] = E_FAIL;
  auto broken = c.video->drain_encoder_events(c.sink);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().to_string(), "the encoder stopped reporting: " + failure());
}

TEST_F(MediaFoundationEncoders, AnAsynchronousEncoderWithoutEventsIsDrivenDirectly) {
  Coding c([](FakeMft& m) {
    m.make_asynchronous();
    m.event_generator = false;
  });
  ASSERT_TRUE(c.video);
  // It calls itself asynchronous but has no event generator, so the wrapper treats it as
  // synchronous. The output below is scripted without any event and must still be fetched after
  // the input.
  EXPECT_FALSE(c.video->transform().asynchronous());
  c.e.mft->outputs.push_back({S_OK, cat({kSps, kPps, kIdr}), 0});
  ASSERT_TRUE(c.put(0));
  EXPECT_EQ(c.frames.size(), 1u);
}

}  // namespace
}  // namespace sk::capture
