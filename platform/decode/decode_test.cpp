#include "platform/decode/decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <random>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "core/base/log.h"
#include "platform/decode/testing_log.h"
#include "platform/capture/encoders.h"
#include "platform/picture/picture.h"

namespace sk::decode {
namespace {

struct FakeEngine final : DecoderTransform {
  bool hardware = false;
  bool refuse = false;       // NotAccepting every time
  bool fail_input = false;
  bool no_room = false;      // the frame cannot be made at all
  std::vector<std::int64_t>* times = nullptr;
  int pictures_per_frame = 1;
  int ready = 0;
  bool on_graphics_card() const override { return hardware; }
  Result<Input> process_input(std::span<const std::uint8_t>, std::int64_t t, std::int64_t) override {
    if (fail_input) return refused_frame("bad data");
    if (no_room) return Error("could not make room for a frame (no memory)");
    if (refuse) return Input::NotAccepting;
    if (times) times->push_back(t);
    ready = pictures_per_frame;
    return Input::Accepted;
  }
  Result<bool> take_output(std::vector<video::DecodedPicture>& out) override {
    if (ready == 0) return false;
    --ready;
    out.emplace_back(video::MemoryPicture{{1}, {2, 3}, 1, 1});
    return true;
  }
};

TEST(DecoderFeed, StampsFramesAndCountsEmptyOnes) {
  std::vector<std::int64_t> times;
  auto e = std::make_unique<FakeEngine>();
  e->times = &times;
  Decoder d(std::move(e));
  const std::vector<std::uint8_t> frame{0, 0, 1, 0x65};
  auto empty = d.feed({});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  for (int i = 0; i < 10; ++i) ASSERT_EQ(d.feed(frame)->size(), 1u);
  EXPECT_EQ(d.frames_fed(), 11u);
  ASSERT_EQ(times.size(), 10u);
  EXPECT_EQ(times.front(), 333333);
  EXPECT_EQ(times.back(), 3333330);  // frame 10, the eleventh fed
}

TEST(DecoderFeed, RefusalsAndTheSoftwareFallBack) {
  reset_hardware_failure_for_test();
  LogLines log;
  const std::vector<std::uint8_t> frame{0, 0, 1, 0x65};
  // Software engines: the feed's sentence, or the engine's own when the frame could not even be made.
  const struct {
    bool refuse, no_room;
    const char* error;
  } software[] = {
      {true, false, "the decoder will neither take a frame nor give one"},
      {false, true, "could not make room for a frame (no memory)"},
  };
  for (const auto& c : software) {
    auto e = std::make_unique<FakeEngine>();
    e->refuse = c.refuse;
    e->no_room = c.no_room;
    Decoder d(std::move(e));
    auto r = d.feed(frame);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), c.error);
    EXPECT_FALSE(hardware_decoding_failed());  // a software decoder leaves the flag
  }
  for (int i = 0; i < 2; ++i) {
    auto e = std::make_unique<FakeEngine>();
    e->hardware = true;
    e->fail_input = true;
    Decoder d(std::move(e));
    auto r = d.feed(frame);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "the decoder would not take a frame (bad data)");
  }
  EXPECT_TRUE(hardware_decoding_failed());
  EXPECT_EQ(log.count("decoding on the graphics card failed; every decoder from here on runs in software"), 1);
  reset_hardware_failure_for_test();
}

TEST(ChooseDecoder, GraphicsCardFirstUnlessToldOrFailedBefore) {
  reset_hardware_failure_for_test();
  std::vector<bool> asked;
  TransformOpener open = [&](std::uint32_t, std::uint32_t, bool hw,
                             bool) -> Result<std::unique_ptr<DecoderTransform>> {
    asked.push_back(hw);
    if (hw) return Error("there is no graphics card here with video hardware");
    return std::unique_ptr<DecoderTransform>(std::make_unique<FakeEngine>());
  };
  auto bad = choose_decoder(64, 64, "H264", open);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "this computer cannot show a screen sent as H264");
  EXPECT_TRUE(asked.empty());
  {
    LogLines log;
    ASSERT_TRUE(choose_decoder(64, 48, "h264", open).ok());
    EXPECT_EQ(asked, (std::vector<bool>{true, false}));
    EXPECT_EQ(log.count("decoding H.264 64x48 in software: not on the graphics card (there is no "
                        "graphics card here with video hardware)"),
              1);
  }
  asked.clear();
  ::setenv("SKERRIVALE_DECODER", "software", 1);
  {
    LogLines log;
    ASSERT_TRUE(choose_decoder(64, 48, "hevc", open).ok());
    EXPECT_EQ(asked, (std::vector<bool>{false}));
    EXPECT_TRUE(log.lines.empty());
  }
  ::setenv("SKERRIVALE_DECODER", "Software", 1);
  asked.clear();
  ASSERT_TRUE(choose_decoder(64, 48, "hevc", open).ok());
  EXPECT_EQ(asked, (std::vector<bool>{true, false}));
  ::unsetenv("SKERRIVALE_DECODER");
  note_hardware_failure();
  asked.clear();
  ASSERT_TRUE(choose_decoder(64, 48, "h264", open).ok());
  EXPECT_EQ(asked, (std::vector<bool>{false}));
  reset_hardware_failure_for_test();
}

// This build has no way onto the graphics card, and its line says so.
TEST(ChooseDecoder, ThisBuildSaysItDecodesInSoftware) {
  reset_hardware_failure_for_test();
  LogLines log;
  ASSERT_TRUE(choose_decoder(64, 48, "h264").ok());
  EXPECT_EQ(log.count("decoding H.264 64x48 in software: not on the graphics card (this build decodes in software "
                      "only)"),
            1);
  EXPECT_EQ(log.count("graphics card here"), 0);
}

TEST(Probes, AnswerForThisBuild) {
  EXPECT_FALSE(probe_h264_decoder());
  LogLines log;
  TransformOpener none = [](std::uint32_t, std::uint32_t, bool,
                            bool) -> Result<std::unique_ptr<DecoderTransform>> {
    return Error("this computer has no H.264 decoder");
  };
  EXPECT_EQ(probe_h264_decoder(none), std::optional<std::string>("This computer has no H.264 decoder."));
  EXPECT_EQ(log.count("no H.264 decoder here: this computer has no H.264 decoder"), 1);
  EXPECT_EQ(watchable_codecs(), (std::vector<std::string>{"hevc", "h264"}));
}

// A flat picture of one colour in NV12.
std::vector<std::uint8_t> flat_nv12(std::uint32_t w, std::uint32_t h, std::uint8_t y,
                                    std::uint8_t u, std::uint8_t v) {
  std::vector<std::uint8_t> p(w * h + w * h / 2, y);
  for (std::size_t i = w * h; i < p.size(); i += 2) {
    p[i] = u;
    p[i + 1] = v;
  }
  return p;
}

// Y, U and V of the middle pixel, read from whichever planes the picture holds.
std::array<int, 3> middle_sample(const video::DecodedPicture& pic) {
  if (const auto* m = std::get_if<video::MemoryPicture>(&pic)) {
    const std::size_t cw = 2 * ((m->width + 1) / 2), x = m->width / 2, y = m->height / 2;
    const std::size_t c = (y / 2) * cw + 2 * (x / 2);
    return {m->luma[y * m->width + x], m->chroma[c], m->chroma[c + 1]};
  }
  const auto* f = std::get_if<video::FramePicture>(&pic);
  if (!f) return {-1, -1, -1};
  const std::size_t x = f->width / 2, y = f->height / 2;
  const std::uint8_t* luma = f->planes[0] + y * f->strides[0] + x;
  if (f->interleaved) {
    const std::uint8_t* uv = f->planes[1] + (y / 2) * f->strides[1] + 2 * (x / 2);
    return {*luma, uv[0], uv[1]};
  }
  return {*luma, f->planes[1][(y / 2) * f->strides[1] + x / 2], f->planes[2][(y / 2) * f->strides[2] + x / 2]};
}

void expect_flat(const video::DecodedPicture& pic, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  const std::array<int, 3> got = middle_sample(pic);
  EXPECT_NEAR(got[0], y, 3);
  EXPECT_NEAR(got[1], u, 3);
  EXPECT_NEAR(got[2], v, 3);
}

// Pictures 0..count-1 through the encoder and the decoder; each picture taken
// out goes to took, in order.
void encode_and_decode(capture::EncoderTransform& enc, video::VideoDecoder& dec, int count,
                       const std::function<std::vector<std::uint8_t>(int)>& picture,
                       const std::function<void(video::DecodedPicture)>& took) {
  const std::vector<std::uint8_t> header = enc.sequence_header();
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(enc.process_input(picture(i), i * 333333, 333333).ok());
    std::vector<std::uint8_t> out;
    auto o = enc.process_output(out);
    ASSERT_TRUE(o.ok());
    if (o->kind != capture::TransformOutput::Kind::Sample) continue;
    if (i == 0) out.insert(out.begin(), header.begin(), header.end());
    auto p = dec.feed(out);
    ASSERT_TRUE(p.ok()) << enc.name() << ": " << p.error().to_string();
    for (auto& x : *p) took(std::move(x));
  }
}

TEST(SoftwareDecoders, DecodeWhatOurEncodersMake) {
  for (auto open : {capture::open_openh264, capture::open_libx264}) {
    auto enc = open({320, 240, 30, 1'000'000});
    ASSERT_TRUE(enc.ok()) << enc.error().to_string();
    auto dec = choose_decoder(320, 240, "h264");
    ASSERT_TRUE(dec.ok());
    std::vector<video::DecodedPicture> got;
    ASSERT_NO_FATAL_FAILURE(encode_and_decode(
        **enc, **dec, 3, [](int) { return flat_nv12(320, 240, 120, 90, 200); },
        [&](video::DecodedPicture p) { got.push_back(std::move(p)); }));
    ASSERT_FALSE(got.empty()) << (*enc)->name();
    expect_flat(got.back(), 120, 90, 200);
  }
}

// Pictures hold the decoder's own buffers: one kept while the decoder goes on
// through frames of other colours still shows its own colour, whole.
TEST(SoftwareDecoders, KeptPicturesSurviveLaterFrames) {
  for (auto open : {capture::open_openh264, capture::open_libx264}) {
    auto enc = open({320, 240, 30, 1'000'000});
    ASSERT_TRUE(enc.ok()) << enc.error().to_string();
    auto dec = choose_decoder(320, 240, "h264");
    ASSERT_TRUE(dec.ok());
    std::vector<video::DecodedPicture> kept;
    std::vector<std::vector<std::uint8_t>> rgba_then;
    ASSERT_NO_FATAL_FAILURE(encode_and_decode(
        **enc, **dec, 12,
        [](int i) { return flat_nv12(320, 240, std::uint8_t(40 + 15 * i), 90, std::uint8_t(60 + 15 * i)); },
        [&](video::DecodedPicture p) {
          const picture::PictureBytes b = picture::convert_parallel(p);
          rgba_then.emplace_back(b.bytes().begin(), b.bytes().end());
          kept.push_back(std::move(p));
        }));
    ASSERT_GE(kept.size(), 6u) << (*enc)->name();
    for (std::size_t k = 0; k < kept.size(); ++k) {
      ASSERT_TRUE(std::holds_alternative<video::FramePicture>(kept[k])) << (*enc)->name();
      const picture::PictureBytes now = picture::convert_parallel(kept[k]);
      EXPECT_TRUE(std::ranges::equal(now.bytes(), rgba_then[k]))
          << (*enc)->name() << ": picture " << k << " changed after later frames";
    }
    // The encoders lag at most a frame or two; the last picture kept shows a late colour.
    EXPECT_GT(middle_sample(kept.back())[0], 40 + 15 * 8) << (*enc)->name();
    // The decoder may go before its pictures do.
    dec->reset();
    EXPECT_TRUE(std::ranges::equal(picture::convert_parallel(kept.front()).bytes(), rgba_then.front()));
  }
}

TEST(SoftwareDecoders, DecodeH265) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
  if (!codec) GTEST_SKIP() << "libavcodec here has no libx265 to make H.265 with";
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = 320;
  ctx->height = 240;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = {1, 30};
  av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
  av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  av_opt_set(ctx->priv_data, "x265-params", "log-level=none", 0);
  ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = 320;
  f->height = 240;
  ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
  for (int r = 0; r < 240; ++r) std::memset(f->data[0] + r * f->linesize[0], 120, 320);
  for (int r = 0; r < 120; ++r) {
    std::memset(f->data[1] + r * f->linesize[1], 90, 160);
    std::memset(f->data[2] + r * f->linesize[2], 200, 160);
  }
  auto dec = choose_decoder(320, 240, "hevc");
  ASSERT_TRUE(dec.ok());
  AVPacket* pkt = av_packet_alloc();
  std::vector<video::DecodedPicture> got;
  for (int i = 0; i < 3; ++i) {
    f->pts = i;
    ASSERT_EQ(avcodec_send_frame(ctx, f), 0);
    while (avcodec_receive_packet(ctx, pkt) == 0) {
      auto p = (*dec)->feed({pkt->data, std::size_t(pkt->size)});
      ASSERT_TRUE(p.ok()) << p.error().to_string();
      for (auto& x : *p) got.push_back(std::move(x));
      av_packet_unref(pkt);
    }
  }
  // Drained to the end: x265 frees its frame encoders only then.
  avcodec_send_frame(ctx, nullptr);
  while (avcodec_receive_packet(ctx, pkt) == 0) av_packet_unref(pkt);
  av_packet_free(&pkt);
  av_frame_free(&f);
  avcodec_free_context(&ctx);
  ASSERT_FALSE(got.empty());
  expect_flat(got.back(), 120, 90, 200);
}

TEST(SoftwareDecoders, GarbageGivesErrorsNotCrashes) {
  std::mt19937 rng(7);
  for (const char* codec : {"h264", "hevc"}) {
    auto dec = choose_decoder(64, 64, codec);
    ASSERT_TRUE(dec.ok());
    for (int i = 0; i < 200; ++i) {
      std::vector<std::uint8_t> junk(rng() % 300);
      for (auto& b : junk) b = std::uint8_t(rng());
      if (i % 3 == 0 && junk.size() > 4) junk[0] = junk[1] = junk[2] = 0, junk[3] = 1;
      (void)(*dec)->feed(junk);
    }
  }
}

}  // namespace
}  // namespace sk::decode
