// Screen sending at 1920x1080, 30 fps, stage by stage, on Xvfb servers of its own.
// Each stage runs over the same pictures; per frame the median and the 99th
// percentile are printed in milliseconds, each beside its yardstick:
//   capture      XShm grab, beside XGetImage
//   convert      BGRA to NV12 (libswscale), NV12 to RGBA (convert_parallel)
//   encode       encoder_input with OpenH264, beside bare OpenH264 on the same pictures; libx264
//   decode       Decoder::feed for H.264 and H.265, beside bare libavcodec on the same frames
//   glass        a square drawn on Xvfb A until Xvfb B shows it: captured, encoded,
//                decoded, converted and put on B, read back there

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}
#include <wels/codec_api.h>

#include "platform/capture/encoders.h"
#include "platform/capture/scaler.h"
#include "platform/decode/decode.h"
#include "platform/picture/picture.h"
#include "platform/x11/capture_source.h"
#include "platform/x11/testing/xvfb.h"
#include "platform/x11/x11_platform.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace sk;
using Steady = std::chrono::steady_clock;
constexpr std::uint32_t W = 1920, H = 1080;
constexpr int kFrames = 120;

double ms_since(Steady::time_point t) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t).count();
}

void report(const char* what, std::vector<double> v) {
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  const double med = v[v.size() / 2];
  const double p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  std::printf("%-34s median %7.3f ms   p99 %7.3f ms   (%zu frames)\n", what, med, p99, v.size());
}

template <typename F>
std::vector<double> time_each(int n, F&& f) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    const auto t = Steady::now();
    f(i);
    out.push_back(ms_since(t));
  }
  return out;
}

void die(const std::string& why) {
  std::fprintf(stderr, "screen_bench: %s\n", why.c_str());
  std::exit(1);
}

// Screen-like pictures: eight bars, text-sized stripes, and a square that moves.
std::vector<std::uint8_t> screen_picture(int i) {
  static const std::uint32_t bars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                        0xFF00FF, 0xFF0000, 0x0000FF, 0x202020};
  std::vector<std::uint8_t> p(std::size_t(W) * H * 4);
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      std::uint32_t c = bars[x / 240];
      if (y > 800 && (x / 3 + y / 9) % 7 == 0) c = 0x000000;
      const int sx = 100 + (i * 17) % 1500, sy = 200 + (i * 7) % 500;
      if (int(x) >= sx && int(x) < sx + 200 && int(y) >= sy && int(y) < sy + 200) c = 0xE04010;
      std::uint8_t* d = &p[(std::size_t(y) * W + x) * 4];
      d[0] = c & 255;
      d[1] = (c >> 8) & 255;
      d[2] = (c >> 16) & 255;
      d[3] = 255;
    }
  return p;
}

void fill(Display* d, int x, int y, int w, int h, unsigned long rgb) {
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  XSetForeground(d, gc, rgb);
  XFillRectangle(d, DefaultRootWindow(d), gc, x, y, unsigned(w), unsigned(h));
  XFreeGC(d, gc);
  XSync(d, False);
}

}  // namespace

int main() {
  auto a = x11::testing::Xvfb::start({{"1920x1080x24"}});
  auto b = x11::testing::Xvfb::start({{"1920x1080x24"}});
  if (!a || !b) die("no Xvfb");
  Display* da = XOpenDisplay(a->display().c_str());
  Display* db = XOpenDisplay(b->display().c_str());
  if (!da || !db) die("no display");
  for (int i = 0; i < 8; ++i) fill(da, i * 240, 0, 240, 1080, 0x30A0F0 * (i + 1));

  // Capture.
  const Monitor mon{"screen", {0, 0, int(W), int(H)}};
  for (bool shm : {true, false}) {
    auto src = x11::open_screen_source(mon, {a->display(), shm});
    if (!src) die(src.error().to_string());
    report(shm ? "capture XShmGetImage" : "capture XGetImage",
           time_each(kFrames, [&](int) { (void)(*src)->first_picture(); }));
  }

  // Conversion.
  std::vector<std::vector<std::uint8_t>> bgra;
  for (int i = 0; i < 60; ++i) bgra.push_back(screen_picture(i));
  auto scaler = capture::VideoScaler::make(W, H, 0, W, H);
  if (!scaler) die(scaler.error().to_string());
  std::vector<std::vector<std::uint8_t>> nv12;
  for (const auto& p : bgra) {
    auto s = scaler->scale(p, W * 4);
    nv12.emplace_back(s->begin(), s->end());
  }
  report("convert BGRA to NV12 (libswscale)",
         time_each(kFrames, [&](int i) { (void)scaler->scale(bgra[std::size_t(i) % bgra.size()], W * 4); }));
  video::MemoryPicture mp;
  mp.width = W;
  mp.height = H;
  mp.luma.assign(nv12[0].begin(), nv12[0].begin() + W * H);
  mp.chroma.assign(nv12[0].begin() + W * H, nv12[0].end());
  const video::DecodedPicture dp = mp;
  report("convert NV12 to RGBA (parallel)", time_each(kFrames, [&](int) { (void)picture::convert_parallel(dp); }));

  // Encoding: ours on OpenH264, bare OpenH264 on the same pictures, ours on libx264.
  const std::uint32_t rate = video::plan_bit_rate({W, H, 30, 100});
  std::vector<std::vector<std::uint8_t>> h264;
  for (int which = 0; which < 2; ++which) {
    auto t = which == 0 ? capture::open_openh264({W, H, 30, rate}) : capture::open_libx264({W, H, 30, rate});
    if (!t) die(t.error().to_string());
    capture::VideoEncoder enc(std::move(*t), rate);
    std::vector<std::vector<std::uint8_t>> out;
    FrameSink sink = [&](const video::EncodedFrame& f) { out.push_back(f.data); };
    auto times = time_each(kFrames, [&](int i) {
      const std::uint64_t ms = std::uint64_t(i) * 33;
      (void)enc.encoder_input(nv12[std::size_t(i) % nv12.size()], ms / 1000, std::uint32_t(ms % 1000) * 1000000, 30,
                              false, MonoClock::now(), sink);
    });
    report(which == 0 ? "encode OpenH264 (encoder_input)" : "encode libx264 (encoder_input)", times);
    if (which == 0) h264 = out;
  }
  {
    ISVCEncoder* e = nullptr;
    WelsCreateSVCEncoder(&e);
    int quiet = WELS_LOG_QUIET;
    e->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamExt p;
    e->GetDefaultParams(&p);
    p.iUsageType = SCREEN_CONTENT_REAL_TIME;
    p.iPicWidth = W;
    p.iPicHeight = H;
    p.iTargetBitrate = int(rate);
    p.iRCMode = RC_BITRATE_MODE;
    p.fMaxFrameRate = 30;
    p.uiIntraPeriod = 300;
    p.iTemporalLayerNum = 2;
    p.bEnableFrameSkip = false;
    p.iMultipleThreadIdc = 4;  // as the capture opens it at this size
    p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
    p.sSpatialLayers[0].sSliceArgument.uiSliceNum = 4;
    p.sSpatialLayers[0].iVideoWidth = W;
    p.sSpatialLayers[0].iVideoHeight = H;
    p.sSpatialLayers[0].fFrameRate = 30;
    p.sSpatialLayers[0].iSpatialBitrate = int(rate);
    e->InitializeExt(&p);
    std::vector<std::vector<std::uint8_t>> i420;
    for (const auto& n : nv12) {
      std::vector<std::uint8_t> x(W * H * 3 / 2);
      std::memcpy(x.data(), n.data(), W * H);
      for (std::size_t k = 0; k < W * H / 4; ++k) {
        x[W * H + k] = n[W * H + 2 * k];
        x[W * H * 5 / 4 + k] = n[W * H + 2 * k + 1];
      }
      i420.push_back(std::move(x));
    }
    auto times = time_each(kFrames, [&](int i) {
      auto& x = i420[std::size_t(i) % i420.size()];
      SSourcePicture pic{};
      pic.iColorFormat = videoFormatI420;
      pic.iPicWidth = W;
      pic.iPicHeight = H;
      pic.iStride[0] = W;
      pic.iStride[1] = pic.iStride[2] = W / 2;
      pic.pData[0] = x.data();
      pic.pData[1] = x.data() + W * H;
      pic.pData[2] = x.data() + W * H * 5 / 4;
      pic.uiTimeStamp = i * 33;
      SFrameBSInfo info{};
      e->EncodeFrame(&pic, &info);
    });
    report("encode bare OpenH264 (I420 in)", times);
    e->Uninitialize();
    WelsDestroySVCEncoder(e);
  }

  // Decoding: H.264 from the OpenH264 run, H.265 made with libx265.
  auto bare_decode = [&](AVCodecID id, const std::vector<std::vector<std::uint8_t>>& frames) {
    const AVCodec* c = avcodec_find_decoder(id);
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->thread_type = FF_THREAD_SLICE;
    avcodec_open2(ctx, c, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    auto times = time_each(int(frames.size()), [&](int i) {
      av_new_packet(pkt, int(frames[std::size_t(i)].size()));
      std::memcpy(pkt->data, frames[std::size_t(i)].data(), frames[std::size_t(i)].size());
      avcodec_send_packet(ctx, pkt);
      av_packet_unref(pkt);
      while (avcodec_receive_frame(ctx, f) == 0) av_frame_unref(f);
    });
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return times;
  };
  auto ours_decode = [&](const char* codec, const std::vector<std::vector<std::uint8_t>>& frames) {
    auto d = decode::choose_decoder(W, H, codec);
    if (!d) die(d.error().to_string());
    return time_each(int(frames.size()), [&](int i) { (void)(*d)->feed(frames[std::size_t(i)]); });
  };
  report("decode H.264 (feed, NV12 interleave)", ours_decode("h264", h264));
  report("decode H.264 bare libavcodec", bare_decode(AV_CODEC_ID_H264, h264));
  if (const AVCodec* x265 = avcodec_find_encoder_by_name("libx265")) {
    AVCodecContext* ctx = avcodec_alloc_context3(x265);
    ctx->width = W;
    ctx->height = H;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, 30};
    ctx->bit_rate = rate;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "x265-params", "log-level=none", 0);
    if (avcodec_open2(ctx, x265, nullptr) == 0) {
      AVFrame* f = av_frame_alloc();
      f->format = AV_PIX_FMT_YUV420P;
      f->width = W;
      f->height = H;
      av_frame_get_buffer(f, 0);
      AVPacket* pkt = av_packet_alloc();
      std::vector<std::vector<std::uint8_t>> hevc;
      for (int i = 0; i < kFrames; ++i) {
        const auto& n = nv12[std::size_t(i) % nv12.size()];
        for (std::uint32_t r = 0; r < H; ++r) std::memcpy(f->data[0] + r * f->linesize[0], n.data() + r * W, W);
        for (std::uint32_t r = 0; r < H / 2; ++r)
          for (std::uint32_t k = 0; k < W / 2; ++k) {
            f->data[1][r * f->linesize[1] + k] = n[W * H + r * W + 2 * k];
            f->data[2][r * f->linesize[2] + k] = n[W * H + r * W + 2 * k + 1];
          }
        f->pts = i;
        avcodec_send_frame(ctx, f);
        while (avcodec_receive_packet(ctx, pkt) == 0) {
          hevc.emplace_back(pkt->data, pkt->data + pkt->size);
          av_packet_unref(pkt);
        }
      }
      avcodec_send_frame(ctx, nullptr);
      while (avcodec_receive_packet(ctx, pkt) == 0) {
        hevc.emplace_back(pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
      }
      av_packet_free(&pkt);
      av_frame_free(&f);
      report("decode H.265 (feed, NV12 interleave)", ours_decode("hevc", hevc));
      report("decode H.265 bare libavcodec", bare_decode(AV_CODEC_ID_HEVC, hevc));
    }
    avcodec_free_context(&ctx);
  }

  // Glass to glass: A's screen captured and shown on B.
  auto platform = x11::X11Platform::open({a->display(), nullptr});
  if (!platform) die(platform.error().to_string());
  auto dec = (*platform)->choose_decoder(W, H, "h264");
  if (!dec) die(dec.error().to_string());
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::uint8_t> shown;  // RGBA of the latest picture
  std::uint64_t pictures = 0;
  FrameSink sink = [&](const video::EncodedFrame& f) {
    auto pics = (*dec)->feed(f.data);
    if (!pics) return;
    for (const auto& p : *pics) {
      const auto bytes = picture::convert_parallel(p);
      // Put on B as the window would: the picture's pixels into B's root.
      std::vector<char> bgrx(bytes.bytes().size());
      for (std::size_t k = 0; k + 3 < bgrx.size(); k += 4) {
        bgrx[k] = char(bytes.bytes()[k + 2]);
        bgrx[k + 1] = char(bytes.bytes()[k + 1]);
        bgrx[k + 2] = char(bytes.bytes()[k]);
        bgrx[k + 3] = 0;
      }
      XImage* img = XCreateImage(db, DefaultVisual(db, 0), 24, ZPixmap, 0, bgrx.data(), W, H, 32, 0);
      GC gc = XCreateGC(db, DefaultRootWindow(db), 0, nullptr);
      XPutImage(db, DefaultRootWindow(db), gc, img, 0, 0, 0, 0, W, H);
      XFreeGC(db, gc);
      img->data = nullptr;
      XDestroyImage(img);
      XSync(db, False);
      std::lock_guard lock(mu);
      ++pictures;
      cv.notify_all();
    }
  };
  auto session = (*platform)->start_screen_capture(0, {W, H, 30, 100}, "h264", sink);
  if (!session) die(session.error().to_string());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Display* reader = XOpenDisplay(b->display().c_str());
  std::vector<double> glass;
  for (int i = 0; i < 40; ++i) {
    const unsigned long colour = i % 2 ? 0xFF0000 : 0x00FF00;
    const auto t = Steady::now();
    fill(da, 800, 400, 200, 200, colour);
    bool seen = false;
    while (!seen && ms_since(t) < 2000) {
      XImage* px = XGetImage(reader, DefaultRootWindow(reader), 900, 500, 1, 1, AllPlanes, ZPixmap);
      const unsigned long v = XGetPixel(px, 0, 0) & 0xFFFFFF;
      XDestroyImage(px);
      const int dr = int(v >> 16) - int(colour >> 16), dg = int((v >> 8) & 255) - int((colour >> 8) & 255);
      seen = std::abs(dr) < 24 && std::abs(dg) < 24;
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (seen) glass.push_back(ms_since(t));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  session->reset();
  report("glass to glass (A drawn, B read)", glass);
  XCloseDisplay(reader);
  XCloseDisplay(da);
  XCloseDisplay(db);
  return 0;
}
