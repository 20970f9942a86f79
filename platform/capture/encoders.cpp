/*
 * Implements two software H.264 encoders behind EncoderTransform and lists them in order of
 * preference. Both are synchronous: a picture goes in through process_input() and the result is
 * fetched with process_output() until it asks for more input. OpenH264 compresses during the input
 * call and holds one finished result, while libx264 goes through libavcodec's send and receive
 * calls. open_one() builds and opens either one, and open() must have succeeded before the other
 * encoding calls are used.
 */
#include "platform/capture/encoders.h"

#include <algorithm>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}
#include <wels/codec_api.h>

#include "core/base/log.h"
#include "platform/decode/av_error.h"

namespace sk::capture {
namespace {

// Every NAL unit of an OpenH264 result, in layer order.
void append_layers(const SFrameBSInfo& info, std::vector<std::uint8_t>& out) {
  // A layer's NAL units lie back to back in pBsBuf, so the sum of their lengths is the size to
  // copy: lengths of 10, 4 and 100 give 114 bytes.
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    std::size_t len = 0;
    for (int n = 0; n < layer.iNalCount; ++n) len += std::size_t(layer.pNalLengthInByte[n]);
    out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + len);
  }
}

// Holds at most one finished result in ready_, with has_output_ telling whether it is still to be
// fetched. Another process_input() before the fetch replaces it.
class OpenH264 final : public EncoderTransform {
 public:
  explicit OpenH264(const EncoderSettings& s) : s_(s) {}
  ~OpenH264() override {
    // Also runs after a failed open(); enc_ is null only if creation failed.
    if (enc_) {
      enc_->Uninitialize();
      WelsDestroySVCEncoder(enc_);
    }
  }

  Result<void> open() {
    if (WelsCreateSVCEncoder(&enc_) != 0 || !enc_) {
      enc_ = nullptr;
      return Error("could not make an encoder");
    }
    int quiet = WELS_LOG_QUIET;
    enc_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamExt p;
    // Fills the whole structure, so it has to come before the settings below.
    enc_->GetDefaultParams(&p);
    p.iUsageType = SCREEN_CONTENT_REAL_TIME;
    p.iPicWidth = int(s_.width);
    p.iPicHeight = int(s_.height);
    p.iTargetBitrate = int(s_.bit_rate);
    p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
    p.iRCMode = RC_BITRATE_MODE;
    // A frame rate of 0 is raised to 1, so the encoder is never given a zero rate.
    p.fMaxFrameRate = float(s_.fps < 1 ? 1 : s_.fps);
    p.uiIntraPeriod = unsigned(s_.fps) * 10;
    p.iTemporalLayerNum = 2;
    p.iSpatialLayerNum = 1;
    // Rate control may not drop pictures to hold the bit rate.
    p.bEnableFrameSkip = false;
    // A few slices coded on threads of its own keep a 1080p picture well inside a frame's time.
    p.iMultipleThreadIdc = s_.width * s_.height >= 1280 * 720 ? 4 : 1;
    // The ids stay the same from one IDR to the next, so parameter sets the caller has kept still
    // fit later keyframes.
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    p.iEntropyCodingModeFlag = 0;
    // The single spatial layer has its own size and rates, which must agree with those of the
    // whole picture.
    SSpatialLayerConfig& layer = p.sSpatialLayers[0];
    layer.iVideoWidth = p.iPicWidth;
    layer.iVideoHeight = p.iPicHeight;
    layer.fFrameRate = p.fMaxFrameRate;
    layer.iSpatialBitrate = p.iTargetBitrate;
    layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
    // Threads work on separate slices, so there is one slice for each: 1280x720 and above gets 4,
    // smaller pictures stay whole.
    if (p.iMultipleThreadIdc > 1) {
      layer.sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
      layer.sSliceArgument.uiSliceNum = unsigned(p.iMultipleThreadIdc);
    } else {
      layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    }
    if (const int rc = enc_->InitializeExt(&p); rc != 0)
      return Error::format("this encoder will not produce H.264 at that size (error {})", rc);
    int format = videoFormatI420;
    enc_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    // For 1920x1080 this is 2,073,600 bytes of luma and two chroma planes of 518,400.
    const std::size_t luma = std::size_t(s_.width) * s_.height;
    i420_.resize(luma + 2 * (luma / 4));
    return {};
  }

  const std::string& name() const override { return name_; }
  bool has_codec_settings() const override { return true; }
  void force_keyframe() override { enc_->ForceIntraFrame(true); }
  void set_mean_bit_rate(std::uint32_t bps) override {
    // The option takes a signed int, so a rate above 2,147,483,647 is clamped, not turned
    // negative.
    SBitrateInfo info{SPATIAL_LAYER_ALL, int(std::min<std::uint32_t>(bps, 0x7FFFFFFF))};
    if (enc_->SetOption(ENCODER_OPTION_BITRATE, &info) != 0)
      log::debug(kCaptureTarget, "the codec refused a setting: the bit rate {}", bps);
  }

  Result<void> process_input(std::span<const std::uint8_t> nv12, std::int64_t time_100ns,
                             std::int64_t) override {
    const std::size_t w = s_.width, h = s_.height, luma = w * h;
    // NV12 takes one and a half bytes a pixel, with rows packed without padding. A shorter span
    // would be read past its end.
    if (nv12.size() < luma + luma / 2) return Error("the encoder would not take a picture");
    // OpenH264 takes I420 only: the chroma pairs are split into two planes.
    std::memcpy(i420_.data(), nv12.data(), luma);
    std::uint8_t* u = i420_.data() + luma;
    std::uint8_t* v = u + luma / 4;
    const std::uint8_t* uv = nv12.data() + luma;
    // uv[0] goes to u[0], uv[1] to v[0], uv[2] to u[1], and so on.
    for (std::size_t i = 0; i < luma / 4; ++i) {
      u[i] = uv[2 * i];
      v[i] = uv[2 * i + 1];
    }
    SSourcePicture pic{};
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = int(w);
    pic.iPicHeight = int(h);
    pic.iStride[0] = int(w);
    pic.iStride[1] = pic.iStride[2] = int(w / 2);
    pic.pData[0] = i420_.data();
    pic.pData[1] = u;
    pic.pData[2] = v;
    // OpenH264 counts in milliseconds, so the part below one is lost: 333,333 becomes 33 and
    // returns as 330,000. The caller matches by whole milliseconds, so the sample still finds its
    // input.
    pic.uiTimeStamp = time_100ns / 10000;
    SFrameBSInfo info{};
    if (const int rc = enc_->EncodeFrame(&pic, &info); rc != 0)
      return Error::format("the encoder would not take a picture (error {})", rc);
    ready_.clear();
    // A skipped or invalid frame has no bytes to hand out, and process_output() then asks for more
    // input.
    has_output_ = info.eFrameType != videoFrameTypeSkip && info.eFrameType != videoFrameTypeInvalid;
    if (has_output_) append_layers(info, ready_);
    ready_time_ = info.uiTimeStamp * 10000;
    return {};
  }

  Result<TransformOutput> process_output(std::vector<std::uint8_t>& out) override {
    if (!has_output_) return TransformOutput{TransformOutput::Kind::NeedMoreInput, {}};
    has_output_ = false;
    // Swapping hands the bytes over without a copy and keeps the caller's old buffer for the next
    // picture.
    out.swap(ready_);
    ready_.clear();
    return TransformOutput{TransformOutput::Kind::Sample, ready_time_};
  }

  // process_output() never reports a stream change here, so there is no type to take.
  Result<void> take_offered_output_type() override { return {}; }

  std::vector<std::uint8_t> sequence_header() override {
    SFrameBSInfo info{};
    std::vector<std::uint8_t> out;
    // A failure gives an empty result, which refresh_parameter_sets() ignores.
    if (enc_->EncodeParameterSets(&info) == 0) append_layers(info, out);
    return out;
  }

 private:
  EncoderSettings s_;
  std::string name_ = "OpenH264";
  ISVCEncoder* enc_ = nullptr;
  std::vector<std::uint8_t> i420_;
  std::vector<std::uint8_t> ready_;
  bool has_output_ = false;
  std::int64_t ready_time_ = 0;
};

// Takes NV12 as it is, through one reused frame_. The picture is either copied in by
// process_input() or written there by the caller through input_frame(); process_frame() sends it
// in both cases.
class LibX264 final : public EncoderTransform {
 public:
  explicit LibX264(const EncoderSettings& s) : s_(s) {}
  ~LibX264() override {
    // These calls accept null pointers, so an open() that stopped halfway is cleaned up too.
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  }

  Result<void> open() {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return Error("this build of libavcodec has no libx264");
    ctx_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!ctx_ || !frame_ || !packet_) return Error("could not make an encoder");
    ctx_->width = int(s_.width);
    ctx_->height = int(s_.height);
    ctx_->pix_fmt = AV_PIX_FMT_NV12;
    // One tick is 100 ns, so sample times serve as pts unchanged in both directions.
    ctx_->time_base = {1, 10'000'000};
    ctx_->framerate = {s_.fps < 1 ? 1 : s_.fps, 1};
    ctx_->bit_rate = s_.bit_rate;
    ctx_->gop_size = int(s_.fps) * 10;
    // Without B-frames the output keeps the input order, which the caller's latency matching
    // depends on.
    ctx_->max_b_frames = 0;
    ctx_->color_range = AVCOL_RANGE_MPEG;
    ctx_->colorspace = AVCOL_SPC_BT709;
    ctx_->color_primaries = AVCOL_PRI_BT709;
    ctx_->color_trc = AVCOL_TRC_BT709;
    // The parameter sets go to extradata and not in front of each keyframe. sequence_header()
    // reads them there, and VideoEncoder adds them to the keyframes.
    ctx_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Slices coded side by side (zerolatency turns frame threads into slice
    // threads): a 1080p picture in a few milliseconds, with no frame held back.
    ctx_->thread_count = std::min(4, int(std::max(1u, std::thread::hardware_concurrency())));
    ctx_->thread_type = FF_THREAD_SLICE;
    // These private options have to be set before avcodec_open2(), which reads them.
    av_opt_set(ctx_->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx_->priv_data, "profile", "main", 0);
    av_opt_set_int(ctx_->priv_data, "forced-idr", 1, 0);
    if (const int rc = avcodec_open2(ctx_, codec, nullptr); rc < 0)
      return Error("this encoder will not produce H.264 at that size (" + decode::av_error_text(rc) + ")");
    // av_frame_get_buffer() works out the plane sizes from these fields, so they are set first.
    frame_->format = AV_PIX_FMT_NV12;
    frame_->width = ctx_->width;
    frame_->height = ctx_->height;
    if (const int rc = av_frame_get_buffer(frame_, 0); rc < 0)
      return Error("could not make room for a picture (" + decode::av_error_text(rc) + ")");
    return {};
  }

  const std::string& name() const override { return name_; }
  bool has_codec_settings() const override { return true; }
  void force_keyframe() override { force_ = true; }
  void set_mean_bit_rate(std::uint32_t bps) override { ctx_->bit_rate = bps; }

  Result<void> process_input(std::span<const std::uint8_t> nv12, std::int64_t time_100ns,
                             std::int64_t duration) override {
    const std::size_t w = s_.width, h = s_.height;
    if (nv12.size() < w * h + w * h / 2) return Error("the encoder would not take a picture");
    if (const int rc = av_frame_make_writable(frame_); rc < 0)
      return Error("could not fill a picture (" + decode::av_error_text(rc) + ")");
    // Copied row by row because linesize may be larger than the width.
    for (std::size_t r = 0; r < h; ++r)
      std::memcpy(frame_->data[0] + r * std::size_t(frame_->linesize[0]), nv12.data() + r * w, w);
    // Half as many rows as luma but the same w bytes in each, since a U and V pair covers two
    // pixels across.
    for (std::size_t r = 0; r < h / 2; ++r)
      std::memcpy(frame_->data[1] + r * std::size_t(frame_->linesize[1]),
                  nv12.data() + w * h + r * w, w);
    return process_frame(time_100ns, duration);
  }

  // libx264 copies the frame in during a send and libavcodec lets go of it then, so
  // making it writable again copies nothing.
  std::optional<Nv12Target> input_frame() override {
    // If this fails there is no picture to write into, and process_input() remains the way in.
    if (av_frame_make_writable(frame_) < 0) return std::nullopt;
    return Nv12Target{frame_->data[0], std::size_t(frame_->linesize[0]), frame_->data[1],
                      std::size_t(frame_->linesize[1])};
  }

  Result<void> process_frame(std::int64_t time_100ns, std::int64_t duration) override {
    frame_->pts = time_100ns;
    frame_->pkt_duration = duration;
    frame_->pict_type = force_ ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    force_ = false;
    if (const int rc = avcodec_send_frame(ctx_, frame_); rc < 0)
      return Error("the encoder would not take a picture (" + decode::av_error_text(rc) + ")");
    return {};
  }

  Result<TransformOutput> process_output(std::vector<std::uint8_t>& out) override {
    const int rc = avcodec_receive_packet(ctx_, packet_);
    // Both mean that nothing is ready, which ends the caller's output loop; end of file follows
    // end_stream().
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
      return TransformOutput{TransformOutput::Kind::NeedMoreInput, {}};
    if (rc < 0) return Error("a frame did not compress: " + decode::av_error_text(rc));
    out.assign(packet_->data, packet_->data + packet_->size);
    TransformOutput o{TransformOutput::Kind::Sample, {}};
    // Without a pts the time stays empty, and VideoEncoder uses that of its last input.
    if (packet_->pts != AV_NOPTS_VALUE) o.time_100ns = packet_->pts;
    // The packet owns the bytes, so it is released only after they have been copied to out.
    av_packet_unref(packet_);
    return o;
  }

  Result<void> take_offered_output_type() override { return {}; }

  std::vector<std::uint8_t> sequence_header() override {
    if (!ctx_->extradata || ctx_->extradata_size <= 0) return {};
    return {ctx_->extradata, ctx_->extradata + ctx_->extradata_size};
  }

  // A null frame tells libavcodec that no more pictures follow.
  void end_stream() override { avcodec_send_frame(ctx_, nullptr); }

 private:
  EncoderSettings s_;
  std::string name_ = "libx264";
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  bool force_ = false;
};

// If open() fails, e is destroyed on return and its destructor frees whatever was already made.
template <typename T>
Result<std::unique_ptr<EncoderTransform>> open_one(const EncoderSettings& s) {
  auto e = std::make_unique<T>(s);
  SK_CHECK(e->open());
  return std::unique_ptr<EncoderTransform>(std::move(e));
}

}  // namespace

Result<std::unique_ptr<EncoderTransform>> open_openh264(const EncoderSettings& s) {
  return open_one<OpenH264>(s);
}
Result<std::unique_ptr<EncoderTransform>> open_libx264(const EncoderSettings& s) {
  return open_one<LibX264>(s);
}

// open_encoder() tries these in order, so OpenH264 is used only where libx264 does not open.
std::vector<EncoderCandidate> encoder_candidates() {
  return {{"libx264", open_libx264}, {"OpenH264", open_openh264}};
}

}  // namespace sk::capture
