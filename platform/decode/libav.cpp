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
    if (rc < 0) return refused_frame(av_error_text(rc));
    return Input::Accepted;
  }

  Result<bool> take_output(std::vector<video::DecodedPicture>& out) override {
    const int rc = avcodec_receive_frame(ctx_, frame_);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return false;
    if (rc < 0) return Error("a frame did not decode (" + av_error_text(rc) + ")");
    auto picture = hand_on(frame_);
    av_frame_unref(frame_);
    if (!picture) return std::move(picture).error();
    out.emplace_back(std::move(*picture));
    return true;
  }

 private:
  // The decoder's planes as they are, cropped to the size the decoder was
  // opened with. The picture holds a reference to the decoder's buffers, so
  // libavcodec decodes later frames into other buffers of its pool, never into these.
  Result<video::FramePicture> hand_on(AVFrame* f) const {
    const auto fmt = AVPixelFormat(f->format);
    const bool planar = fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P;
    if (!planar && fmt != AV_PIX_FMT_NV12)
      return Error("the decoder offers no picture format this build can read");
    if (w_ == 0 || h_ == 0) return Error("a decoded picture is empty");
    if (f->width < int(w_) || f->height < int(h_) || f->linesize[0] < int(w_) || f->linesize[1] <= 0)
      return Error("a decoded picture is shorter than the stream promised");
    const std::size_t cw = (std::size_t(w_) + 1) / 2, ch = (std::size_t(h_) + 1) / 2;
    if ((std::size_t(f->width) + 1) / 2 < cw || (std::size_t(f->height) + 1) / 2 < ch)
      return Error("a decoded picture is shorter than the stream promised");
    if (!planar && std::size_t(f->linesize[1]) < 2 * cw)
      return Error("a decoded row is narrower than the picture");
    if (planar && (f->linesize[2] <= 0 || std::size_t(f->linesize[1]) < cw ||
                   std::size_t(f->linesize[2]) < cw))
      return Error("a decoded row is narrower than the picture");
    AVFrame* held = av_frame_alloc();
    if (!held) return Error("could not keep a decoded picture");
    // A frame without buffers of its own (none of ours) is copied by av_frame_ref.
    const int rc = f->buf[0] ? (av_frame_move_ref(held, f), 0) : av_frame_ref(held, f);
    if (rc < 0) {
      av_frame_free(&held);
      return Error("could not keep a decoded picture (" + av_error_text(rc) + ")");
    }
    video::FramePicture p;
    p.keep_alive = std::shared_ptr<const void>(held, [](const void* v) {
      auto* frame = static_cast<AVFrame*>(const_cast<void*>(v));
      av_frame_free(&frame);
    });
    p.interleaved = !planar;
    for (int i = 0; i < (planar ? 3 : 2); ++i) {
      p.planes[std::size_t(i)] = held->data[i];
      p.strides[std::size_t(i)] = std::size_t(held->linesize[i]);
    }
    p.width = w_;
    p.height = h_;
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
  // This build never reaches the card: libavcodec is opened for software alone.
  if (on_graphics_card) return Error("this build decodes in software only");
  // Broken frames come back as errors; libavcodec's own lines would only repeat them.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
  auto d = std::make_unique<LibavDecoder>(width, height);
  SK_CHECK(d->open(hevc));
  return std::unique_ptr<DecoderTransform>(std::move(d));
}

}  // namespace sk::decode
