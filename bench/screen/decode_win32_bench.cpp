// H.264 decoding through Media Foundation, frame by frame, on the stream that the
// native decode sample test wrote (1920x1080 from this build's own encoder):
//   ours   Decoder::feed over the software MfDecoder, pictures packed into memory
//   bare   the same Media Foundation calls alone: a sample per frame, ProcessInput,
//          ProcessOutput into one kept sample, Lock and the rows copied out
// Rounds of the two in turn; per frame the median and the 99th percentile in
// milliseconds, and our overhead over the bare calls.
// usage: decode_win32_bench.exe SAMPLE_FOLDER [rounds]

#include "platform/decode/mf_win32.h"

#include <mferror.h>
#include <wmcodecdsp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "bench/screen/decode_sample_read.h"
#include "platform/windows/screens/media_win32.h"

namespace {

using namespace sk;
using windows::Com;
using Steady = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "decode_win32_bench: %s\n", why.c_str());
  std::exit(1);
}

void check(HRESULT hr, const char* what) {
  if (FAILED(hr)) die(std::string(what) + ": " + decode::hr_text(hr));
}

// The native build's folder, as wine names it (its Z: drive is the root).
std::vector<std::vector<std::uint8_t>> read_frames(std::string dir, std::uint32_t& w, std::uint32_t& h) {
  if (!dir.empty() && dir.front() == '/') dir = "Z:" + dir;
  auto sample = bench::read_decode_sample(dir);
  if (!sample) die(sample.error().to_string());
  w = sample->width;
  h = sample->height;
  return std::move(sample->frames);
}

// The decoder with nothing of ours around it.
class Bare {
 public:
  Bare(std::uint32_t w, std::uint32_t h) : w_(w), h_(h) {
    check(CoCreateInstance(CLSID_CMSH264DecoderMFT, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform, t_.put_void()),
          "no H.264 decoder");
    Com<IMFMediaType> in;
    check(MFCreateMediaType(in.put()), "MFCreateMediaType");
    in->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    in->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    in->SetUINT64(MF_MT_FRAME_SIZE, (std::uint64_t(w) << 32) | h);
    in->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    check(t_->SetInputType(0, in.get(), 0), "SetInputType");
    set_output();
    t_->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    t_->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
  }

  void feed(const std::vector<std::uint8_t>& frame, std::int64_t time) {
    Com<IMFMediaBuffer> buffer;
    check(MFCreateMemoryBuffer(DWORD(frame.size()), buffer.put()), "MFCreateMemoryBuffer");
    BYTE* p = nullptr;
    buffer->Lock(&p, nullptr, nullptr);
    std::memcpy(p, frame.data(), frame.size());
    buffer->Unlock();
    buffer->SetCurrentLength(DWORD(frame.size()));
    Com<IMFSample> sample;
    check(MFCreateSample(sample.put()), "MFCreateSample");
    sample->AddBuffer(buffer.get());
    sample->SetSampleTime(time);
    sample->SetSampleDuration(decode::kFrameDuration);
    check(t_->ProcessInput(0, sample.get(), 0), "ProcessInput");
    for (;;) {
      MFT_OUTPUT_DATA_BUFFER out{};
      out.pSample = out_.get();
      DWORD status = 0;
      const HRESULT hr = t_->ProcessOutput(0, 1, &out, &status);
      if (out.pEvents) out.pEvents->Release();
      if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return;
      if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
        set_output();
        continue;
      }
      check(hr, "ProcessOutput");
      Com<IMFMediaBuffer> b;
      check(out_->ConvertToContiguousBuffer(b.put()), "ConvertToContiguousBuffer");
      BYTE* data = nullptr;
      DWORD length = 0;
      b->Lock(&data, nullptr, &length);
      const std::size_t pitch = w_, rows = length * 2 / (pitch * 3);
      std::vector<std::uint8_t> luma(std::size_t(w_) * h_), chroma(std::size_t(w_) * h_ / 2);
      for (std::uint32_t y = 0; y < h_; ++y) std::memcpy(&luma[y * w_], data + y * pitch, w_);
      for (std::uint32_t y = 0; y < h_ / 2; ++y) std::memcpy(&chroma[y * w_], data + (rows + y) * pitch, w_);
      b->Unlock();
      ++pictures;
    }
  }
  int pictures = 0;

 private:
  void set_output() {
    for (DWORD i = 0;; ++i) {
      Com<IMFMediaType> type;
      check(t_->GetOutputAvailableType(0, i, type.put()), "no NV12 output");
      GUID sub{};
      type->GetGUID(MF_MT_SUBTYPE, &sub);
      if (sub != MFVideoFormat_NV12) continue;
      check(t_->SetOutputType(0, type.get(), 0), "SetOutputType");
      break;
    }
    MFT_OUTPUT_STREAM_INFO info{};
    t_->GetOutputStreamInfo(0, &info);
    Com<IMFMediaBuffer> buffer;
    check(MFCreateMemoryBuffer(std::max<DWORD>(info.cbSize, w_ * h_ * 3 / 2), buffer.put()), "MFCreateMemoryBuffer");
    check(MFCreateSample(out_.put()), "MFCreateSample");
    out_->AddBuffer(buffer.get());
  }

  std::uint32_t w_, h_;
  Com<IMFTransform> t_;
  Com<IMFSample> out_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: decode_win32_bench.exe SAMPLE_FOLDER [rounds]");
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
  windows::ComApartment com;
  if (auto mf = windows::start_media_foundation(); !mf) die(mf.error().to_string());
  std::uint32_t w = 0, h = 0;
  const auto frames = read_frames(argv[1], w, h);

  auto opened = decode::open_decoder(w, h, false, false);
  if (!opened) die(opened.error().to_string());
  decode::Decoder ours(std::move(*opened));
  Bare bare(w, h);
  std::int64_t bare_time = 0;
  int ours_pictures = 0;
  std::vector<double> t_ours, t_bare;
  // The stream starts with its parameter sets and an IDR picture, so it can go round again.
  for (int r = 0; r < rounds; ++r)
    for (int k = 0; k < 2; ++k) {
      const bool ours_now = (r + k) % 2 == 0;
      for (const auto& frame : frames) {
        const auto t = Steady::now();
        if (ours_now) {
          auto p = ours.feed(frame);
          if (!p) die(p.error().to_string());
          ours_pictures += int(p->size());
        } else {
          bare.feed(frame, bare_time);
          bare_time += decode::kFrameDuration;
        }
        (ours_now ? t_ours : t_bare).push_back(std::chrono::duration<double, std::milli>(Steady::now() - t).count());
      }
    }
  std::printf("H.264 %ux%u under wine, %zu frames x %d rounds; pictures: ours %d, bare %d\n", w, h, frames.size(),
              rounds, ours_pictures, bare.pictures);
  bench::report("decode H.264 Decoder::feed (ours)", t_ours);
  bench::report("decode H.264 bare Media Foundation calls", t_bare);
  std::printf("  overhead of ours over the bare calls: %.1f%%\n", 100 * (bench::median(t_ours) / bench::median(t_bare) - 1));
  return 0;
}
