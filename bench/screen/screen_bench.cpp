// Screen sending at 1920x1080, 30 fps, stage by stage, on Xvfb servers of its own.
// Each stage runs over the same pictures; per frame the median and the 99th
// percentile are printed in milliseconds, each beside its yardstick:
//   capture      XShm grab, beside XGetImage
//   convert      BGRA to NV12: the capture's own conversion on its workers beside
//                libswscale (the capture's way before), and the PSNR of luma and chroma
//                between the two on bars and desktop pictures; NV12 to RGBA
//                (convert_parallel) from packed planes and straight from a decoder's planes
//   encode       encoder_input with the capture's first encoder and with OpenH264, on
//                colour bars and on desktop-like pictures, beside bare OpenH264; the
//                bit rate each reached, and the PSNR of decoded bars at 4 Mbit/s
//   decode       Decoder::feed for H.264 and H.265, beside bare libavcodec on the same
//                frames (rounds taken in turn) and beside feed plus the packed NV12 copy
//                the decoder used to make; the overhead over bare libavcodec
//   glass        a square drawn on Xvfb A until Xvfb B shows it: captured, encoded,
//                decoded, converted and put on B, read back there

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#include <wels/codec_api.h>

#include "platform/capture/encoders.h"
#include "platform/capture/scaler.h"
#include "platform/decode/decode.h"
#include "platform/picture/picture.h"
#include "platform/x11/capture_source.h"
#include "platform/x11/testing/xvfb.h"
#include "platform/x11/x11_platform.h"
#include "bench/smoke.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace sk;
using Steady = std::chrono::steady_clock;
constexpr std::uint32_t W = 1920, H = 1080;
// Frames timed per stage, and the pictures they cycle through.
const int kFrames = bench::full_or(120, 8);
const int kPictures = bench::full_or(60, 8);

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

void put_bgra(std::vector<std::uint8_t>& p, std::uint32_t x, std::uint32_t y, std::uint32_t rgb) {
  std::uint8_t* d = &p[(std::size_t(y) * W + x) * 4];
  d[0] = rgb & 255;
  d[1] = (rgb >> 8) & 255;
  d[2] = (rgb >> 16) & 255;
  d[3] = 255;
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
      put_bgra(p, x, y, c);
    }
  return p;
}

// Desktop-like pictures: a wallpaper gradient, a task bar, two windows with
// title bars and lines of text-sized marks, one of them moving, and a line
// that grows as if typed.
std::vector<std::uint8_t> desktop_picture(int i) {
  struct Box {
    int x, y, w, h;
    std::uint32_t body;
  };
  const Box boxes[2] = {{160, 120, 980, 640, 0xFAFAFA},
                        {900 + (i * 23) % 600, 260 + (i * 11) % 300, 760, 520, 0xECECEC}};
  std::vector<std::uint8_t> p(std::size_t(W) * H * 4);
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      std::uint32_t c = ((40 + x * 60 / W) << 16) | ((70 + y * 80 / H) << 8) | (120 + (x + y) * 40 / (W + H));
      if (y >= H - 40) c = 0x202830;
      for (int b = 0; b < 2; ++b) {
        const Box& w = boxes[b];
        const int lx = int(x) - w.x, ly = int(y) - w.y;
        if (lx < 0 || ly < 0 || lx >= w.w || ly >= w.h) continue;
        c = ly < 30 ? (b ? 0x5070A0 : 0x3060C0) : w.body;
        const int line = (ly - 50) / 18, in_line = (ly - 50) % 18;
        const int typed = b == 0 && line == 30 ? (i * 9) % w.w : w.w - 40;
        if (ly >= 50 && in_line < 12 && lx > 20 && lx < typed && (lx / 8) % 9 != 8) {
          const std::uint32_t hsh = std::uint32_t(lx / 2) * 2654435761u ^ std::uint32_t(ly) * 40503u ^ std::uint32_t(line) * 977u;
          if ((hsh >> 28) < 5) c = 0x101010;
        }
      }
      put_bgra(p, x, y, c);
    }
  return p;
}

// PSNR over the three planes of a decoded picture against the NV12 it was made from.
double psnr(const video::DecodedPicture& pic, const std::vector<std::uint8_t>& nv12) {
  const auto* f = std::get_if<video::FramePicture>(&pic);
  if (!f) die("the decoder gave a picture kind the bench cannot read");
  double sum = 0;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const double e = double(f->planes[0][y * f->strides[0] + x]) - nv12[y * W + x];
      sum += e * e;
    }
  for (std::uint32_t y = 0; y < H / 2; ++y)
    for (std::uint32_t x = 0; x < W / 2; ++x)
      for (int k = 0; k < 2; ++k) {
        const std::uint8_t got = f->interleaved ? f->planes[1][y * f->strides[1] + 2 * x + k]
                                                : f->planes[1 + k][y * f->strides[1 + k] + x];
        const double e = double(got) - nv12[W * H + y * W + 2 * x + k];
        sum += e * e;
      }
  const double mse = sum / (double(W) * H * 1.5);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// libswscale's BGRA to NV12 as the capture set it up before its own conversion.
class SwsNv12 {
 public:
  SwsNv12() : sws_(sws_getContext(W, H, AV_PIX_FMT_BGRA, W, H, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr)) {
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    if (!sws_ || sws_setColorspaceDetails(sws_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16) < 0) die("no libswscale");
    out_.resize(std::size_t(W) * H * 3 / 2);
  }
  ~SwsNv12() { sws_freeContext(sws_); }
  const std::vector<std::uint8_t>& convert(const std::vector<std::uint8_t>& bgra) {
    const std::uint8_t* const src[4] = {bgra.data(), nullptr, nullptr, nullptr};
    const int src_stride[4] = {int(W * 4), 0, 0, 0};
    std::uint8_t* dst[4] = {out_.data(), out_.data() + std::size_t(W) * H, nullptr, nullptr};
    const int dst_stride[4] = {int(W), int(W), 0, 0};
    sws_scale(sws_, src, src_stride, 0, int(H), dst, dst_stride);
    return out_;
  }

 private:
  SwsContext* sws_;
  std::vector<std::uint8_t> out_;
};

// PSNR of one plane range of two NV12 pictures.
double plane_psnr(const std::vector<std::uint8_t>& a, std::span<const std::uint8_t> b, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double e = double(a[i]) - double(b[i]);
    sum += e * e;
  }
  const double mse = sum / double(to - from);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The packed NV12 copy the decoder used to make of every picture, made as it made it.
video::MemoryPicture packed_copy(const video::FramePicture& f) {
  video::MemoryPicture m;
  m.width = f.width;
  m.height = f.height;
  m.luma.reserve(std::size_t(f.width) * f.height);
  for (std::uint32_t r = 0; r < f.height; ++r)
    m.luma.insert(m.luma.end(), f.planes[0] + r * f.strides[0], f.planes[0] + r * f.strides[0] + f.width);
  const std::size_t cw = f.width / 2, ch = f.height / 2;
  if (f.interleaved) {
    m.chroma = picture::copy_rows({f.planes[1], f.strides[1] * ch}, f.strides[1], 2 * cw, ch);
    return m;
  }
  m.chroma.resize(2 * cw * ch);
  for (std::size_t r = 0; r < ch; ++r) {
    const std::uint8_t* __restrict u = f.planes[1] + r * f.strides[1];
    const std::uint8_t* __restrict v = f.planes[2] + r * f.strides[2];
    std::uint8_t* __restrict d = m.chroma.data() + r * 2 * cw;
    for (std::size_t i = 0; i < cw; ++i) {
      d[2 * i] = u[i];
      d[2 * i + 1] = v[i];
    }
  }
  return m;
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
  for (int i = 0; i < kPictures; ++i) bgra.push_back(screen_picture(i));
  auto scaler = capture::VideoScaler::make(W, H, 0, W, H);
  if (!scaler) die(scaler.error().to_string());
  std::vector<std::vector<std::uint8_t>> nv12, desktop;
  for (const auto& p : bgra) {
    auto s = scaler->scale(p, W * 4);
    nv12.emplace_back(s->begin(), s->end());
  }
  for (int i = 0; i < kPictures; ++i) {
    auto s = scaler->scale(desktop_picture(i), W * 4);
    desktop.emplace_back(s->begin(), s->end());
  }
  {
    SwsNv12 sws;
    // Rounds in turn, so both see the same load.
    std::vector<double> ours, before;
    for (int round = 0; round < 4; ++round) {
      auto a = time_each(kFrames / 2, [&](int i) { (void)scaler->scale(bgra[std::size_t(i) % bgra.size()], W * 4); });
      auto b = time_each(kFrames / 2, [&](int i) { (void)sws.convert(bgra[std::size_t(i) % bgra.size()]); });
      ours.insert(ours.end(), a.begin(), a.end());
      before.insert(before.end(), b.begin(), b.end());
    }
    report("convert BGRA to NV12 (capture's)", ours);
    report("convert BGRA to NV12 (libswscale)", before);
    double luma = 99, chroma = 99;
    for (int i = 0; i < kPictures; ++i) {
      for (const auto& p : {bgra[std::size_t(i)], desktop_picture(i)}) {
        const std::vector<std::uint8_t>& ref = sws.convert(p);
        auto got = scaler->scale(p, W * 4);
        if (!got) die(got.error().to_string());
        luma = std::min(luma, plane_psnr(ref, *got, 0, std::size_t(W) * H));
        chroma = std::min(chroma, plane_psnr(ref, *got, std::size_t(W) * H, ref.size()));
      }
    }
    std::printf("  against libswscale on bars and desktops: PSNR luma min %.2f dB, chroma min %.2f dB\n", luma, chroma);
  }
  video::MemoryPicture mp;
  mp.width = W;
  mp.height = H;
  mp.luma.assign(nv12[0].begin(), nv12[0].begin() + W * H);
  mp.chroma.assign(nv12[0].begin() + W * H, nv12[0].end());
  const video::DecodedPicture dp = mp;
  report("convert NV12 to RGBA (parallel)", time_each(kFrames, [&](int) { (void)picture::convert_parallel(dp); }));
  {
    // The same picture as a decoder leaves it: I420 planes with padded rows.
    const std::size_t ys = W + 64, cs = W / 2 + 32;
    auto planes = std::make_shared<std::vector<std::uint8_t>>(ys * H + 2 * cs * (H / 2));
    std::uint8_t* y = planes->data();
    std::uint8_t* u = y + ys * H;
    std::uint8_t* v = u + cs * (H / 2);
    for (std::uint32_t r = 0; r < H; ++r) std::memcpy(y + r * ys, mp.luma.data() + r * W, W);
    for (std::uint32_t r = 0; r < H / 2; ++r)
      for (std::uint32_t k = 0; k < W / 2; ++k) {
        u[r * cs + k] = mp.chroma[r * W + 2 * k];
        v[r * cs + k] = mp.chroma[r * W + 2 * k + 1];
      }
    video::FramePicture fp;
    fp.keep_alive = planes;
    fp.planes = {y, u, v};
    fp.strides = {ys, cs, cs};
    fp.width = W;
    fp.height = H;
    const video::DecodedPicture held = fp;
    report("convert decoder I420 to RGBA (one pass)",
           time_each(kFrames, [&](int) { (void)picture::convert_parallel(held); }));
  }

  // Encoding: the capture's first encoder and OpenH264 (the capture's choice
  // before) through encoder_input, on both kinds of picture at the plan's bit
  // rate; bare OpenH264 on the bars.
  const std::uint32_t rate = video::plan_bit_rate({W, H, 30, 100});
  const capture::EncoderCandidate first = capture::encoder_candidates().front();
  const capture::EncoderCandidate openh264{"OpenH264", capture::open_openh264};
  auto encode = [&](const capture::EncoderCandidate& c, std::uint32_t bps,
                    const std::vector<std::vector<std::uint8_t>>& pictures, std::vector<double>* times) {
    auto t = c.open({W, H, 30, bps});
    if (!t) die(t.error().to_string());
    capture::VideoEncoder enc(std::move(*t), bps);
    std::vector<std::vector<std::uint8_t>> out;
    FrameSink sink = [&](const video::EncodedFrame& f) { out.push_back(f.data); };
    auto each = time_each(kFrames, [&](int i) {
      const std::uint64_t ms = std::uint64_t(i) * 33;
      (void)enc.encoder_input(pictures[std::size_t(i) % pictures.size()], ms / 1000,
                              std::uint32_t(ms % 1000) * 1000000, 30, false, MonoClock::now(), sink);
    });
    if (times) times->insert(times->end(), each.begin(), each.end());
    return out;
  };
  std::vector<std::vector<std::uint8_t>> h264;
  for (const auto* set : {&nv12, &desktop}) {
    const char* kind = set == &nv12 ? "bars" : "desktop";
    // Rounds in turn, so both encoders see the same load.
    std::vector<double> t_first, t_openh264;
    std::size_t bytes_first = 0, bytes_openh264 = 0;
    for (int round = 0; round < 3; ++round) {
      auto a_out = encode(first, rate, *set, &t_first);
      auto b_out = encode(openh264, rate, *set, &t_openh264);
      for (const auto& f : a_out) bytes_first += f.size();
      for (const auto& f : b_out) bytes_openh264 += f.size();
      if (round == 0 && set == &nv12) h264 = std::move(a_out);
    }
    const double seconds = 3.0 * kFrames / 30;
    char label[80];
    std::snprintf(label, sizeof label, "encode %s %s (capture's)", kind, first.name.c_str());
    report(label, t_first);
    std::snprintf(label, sizeof label, "encode %s OpenH264 (before)", kind);
    report(label, t_openh264);
    std::printf("  bit rate asked %.0f kbit/s: %s %.0f, OpenH264 %.0f\n", rate / 1000.0, first.name.c_str(),
                bytes_first * 8 / seconds / 1000, bytes_openh264 * 8 / seconds / 1000);
  }
  // No visible loss: the bars at 4 Mbit/s, decoded by the landed decoder.
  for (const auto* c : {&first, &openh264}) {
    const auto frames = encode(*c, 4'000'000, nv12, nullptr);
    auto d = decode::choose_decoder(W, H, "h264");
    if (!d) die(d.error().to_string());
    std::vector<double> db;
    for (const auto& f : frames) {
      auto pics = (*d)->feed(f);
      if (!pics) die(pics.error().to_string());
      for (const auto& p : *pics) db.push_back(psnr(p, nv12[db.size() % nv12.size()]));
    }
    if (db.empty()) die("nothing decoded");
    std::sort(db.begin(), db.end());
    double mean = 0;
    for (double v : db) mean += v / double(db.size());
    std::printf("PSNR bars at 4 Mbit/s, %-9s mean %6.2f dB   min %6.2f dB   (%zu pictures)\n", c->name.c_str(),
                mean, db.front(), db.size());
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

  // Decoding: H.264 from the capture's encoder on the bars, H.265 made with libx265.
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
  // copy: with the packed NV12 copy of every picture the decoder used to make.
  auto ours_decode = [&](const char* codec, const std::vector<std::vector<std::uint8_t>>& frames, bool copy) {
    auto d = decode::choose_decoder(W, H, codec);
    if (!d) die(d.error().to_string());
    return time_each(int(frames.size()), [&](int i) {
      auto pics = (*d)->feed(frames[std::size_t(i)]);
      if (!copy || !pics) return;
      for (const auto& p : *pics)
        if (const auto* f = std::get_if<video::FramePicture>(&p)) (void)packed_copy(*f);
    });
  };
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  // Rounds of the three in turn, so they see the same load.
  auto compare_decode = [&](const char* name, const char* codec, AVCodecID id,
                            const std::vector<std::vector<std::uint8_t>>& frames) {
    std::vector<double> ours, before, bare;
    for (int round = 0; round < 6; ++round)
      for (int k = 0; k < 3; ++k) {
        const int which = (round + k) % 3;  // each goes first in two rounds
        std::vector<double> t = which == 0   ? ours_decode(codec, frames, false)
                                : which == 1 ? ours_decode(codec, frames, true)
                                             : bare_decode(id, frames);
        auto& into = which == 0 ? ours : which == 1 ? before : bare;
        into.insert(into.end(), t.begin(), t.end());
      }
    const std::string n(name);
    report(("decode " + n + " (feed, planes kept)").c_str(), ours);
    report(("decode " + n + " (feed + packed copy)").c_str(), before);
    report(("decode " + n + " bare libavcodec").c_str(), bare);
    std::printf("  %s overhead over bare libavcodec: %.1f%% (with the packed copy %.1f%%)\n", name,
                100 * (median(ours) / median(bare) - 1), 100 * (median(before) / median(bare) - 1));
  };
  compare_decode("H.264", "h264", AV_CODEC_ID_H264, h264);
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
      compare_decode("H.265", "hevc", AV_CODEC_ID_HEVC, hevc);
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
