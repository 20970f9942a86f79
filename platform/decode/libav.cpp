#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "platform/decode/av_error.h"
#include "platform/decode/decode.h"
#include "platform/picture/picture.h"

namespace sk::decode {
namespace {

class LibavDecoder final : public DecoderTransform {
 public:
  LibavDecoder(std::uint32_t w, std::uint32_t h) : w_(w), h_(h) {}
  ~LibavDecoder() override {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
  }

  Result<void> open(bool hevc) {
    const char* name = hevc ? "H.265" : "H.264";
    const AVCodec* codec = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!codec) return Error::format("this computer has no {} decoder", name);
    ctx_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!ctx_ || !frame_ || !packet_) return Error("could not describe the stream");
    ctx_->width = int(w_);
    ctx_->height = int(h_);
    ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // One thread: frame threads would hold pictures back, and screen streams come in one slice.
    ctx_->thread_count = 1;
    if (const int rc = avcodec_open2(ctx_, codec, nullptr); rc < 0)
      return Error::format("the decoder will not take {} at that size ({})", name, av_error_text(rc));
    return {};
  }

  bool on_graphics_card() const override { return false; }

  Result<Input> process_input(std::span<const std::uint8_t> frame, std::int64_t time,
                              std::int64_t duration) override {
    // The parser reads a little past the end: the packet brings its own padding.
    if (const int rc = av_new_packet(packet_, int(frame.size())); rc < 0)
      return Error("could not make room for a frame (" + av_error_text(rc) + ")");
    std::memcpy(packet_->data, frame.data(), frame.size());
    packet_->pts = time;
    packet_->duration = duration;
    const int rc = avcodec_send_packet(ctx_, packet_);
    av_packet_unref(packet_);
    if (rc == AVERROR(EAGAIN)) return Input::NotAccepting;
    if (rc < 0) return Error(av_error_text(rc));
    return Input::Accepted;
  }

  Result<bool> take_output(std::vector<video::DecodedPicture>& out) override {
    const int rc = avcodec_receive_frame(ctx_, frame_);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return false;
    if (rc < 0) return Error("a frame did not decode (" + av_error_text(rc) + ")");
    auto picture = pack(*frame_);
    av_frame_unref(frame_);
    if (!picture) return std::move(picture).error();
    out.emplace_back(std::move(*picture));
    return true;
  }

 private:
  // The picture as packed NV12 of the size the decoder was opened with; the
  // chroma of planar pictures is interleaved here.
  Result<video::MemoryPicture> pack(const AVFrame& f) const {
    const auto fmt = AVPixelFormat(f.format);
    const bool planar = fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P;
    if (!planar && fmt != AV_PIX_FMT_NV12)
      return Error("the decoder offers no picture format this build can read");
    if (w_ == 0 || h_ == 0) return Error("a decoded picture is empty");
    if (f.width < int(w_) || f.height < int(h_) || f.linesize[0] < int(w_) || f.linesize[1] <= 0)
      return Error("a decoded picture is shorter than the stream promised");
    const std::size_t cw = (std::size_t(w_) + 1) / 2, ch = (std::size_t(h_) + 1) / 2;
    if ((std::size_t(f.width) + 1) / 2 < cw || (std::size_t(f.height) + 1) / 2 < ch)
      return Error("a decoded picture is shorter than the stream promised");
    video::MemoryPicture p;
    p.width = w_;
    p.height = h_;
    // Rows appended, not copied over a zeroed buffer: this runs for every picture.
    p.luma.reserve(std::size_t(w_) * h_);
    for (std::size_t r = 0; r < h_; ++r) {
      const std::uint8_t* row = f.data[0] + r * std::size_t(f.linesize[0]);
      p.luma.insert(p.luma.end(), row, row + w_);
    }
    if (!planar) {
      if (std::size_t(f.linesize[1]) < 2 * cw)
        return Error("a decoded row is narrower than the picture");
      p.chroma = picture::copy_rows({f.data[1], std::size_t(f.linesize[1]) * ch},
                                    std::size_t(f.linesize[1]), 2 * cw, ch);
      return p;
    }
    if (f.linesize[2] <= 0 || std::size_t(f.linesize[1]) < cw || std::size_t(f.linesize[2]) < cw)
      return Error("a decoded row is narrower than the picture");
    p.chroma.resize(2 * cw * ch);
    for (std::size_t r = 0; r < ch; ++r) {
      const std::uint8_t* __restrict u = f.data[1] + r * std::size_t(f.linesize[1]);
      const std::uint8_t* __restrict v = f.data[2] + r * std::size_t(f.linesize[2]);
      std::uint8_t* __restrict d = p.chroma.data() + r * 2 * cw;
      for (std::size_t i = 0; i < cw; ++i) {
        d[2 * i] = u[i];
        d[2 * i + 1] = v[i];
      }
    }
    return p;
  }

  std::uint32_t w_, h_;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<DecoderTransform>> open_transform(std::uint32_t width, std::uint32_t height,
                                                         bool on_graphics_card, bool hevc) {
  if (on_graphics_card) return Error("there is no graphics card here with video hardware");
  // Broken frames come back as errors; libavcodec's own lines would only repeat them.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
  auto d = std::make_unique<LibavDecoder>(width, height);
  SK_CHECK(d->open(hevc));
  return std::unique_ptr<DecoderTransform>(std::move(d));
}

}  // namespace sk::decode
