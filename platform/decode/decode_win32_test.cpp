// Media Foundation decoding under wine: the stream the native build wrote, decoded by
// wine's H.264 decoder and compared with libavcodec's decode of it; the graphics
// card's road as far as wine serves it; and a decoder of the test's own for what
// wine's never does (a format change mid-stream, a bottom-up picture).

#include <gtest/gtest.h>

#include <mferror.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <optional>

#include "core/base/log.h"
#include "platform/decode/testing_log.h"
#include "platform/decode/mf_win32.h"
#include "platform/decode/roads.h"
#include "core/video/shared_picture.h"
#include "platform/windows/screens/media_win32.h"
#include "platform/windows/testing/unsupported_transform_win32.h"

namespace sk::decode {
namespace {

using windows::Com;

struct Sample {
  std::uint32_t width = 0, height = 0;
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<std::vector<std::uint8_t>> decoded;  // tight NV12, libavcodec's
};

// The native build's folder, as wine sees it (its Z: drive is the root).
std::optional<Sample> read_sample(std::string& why) {
  const char* dir = std::getenv("SK_DECODE_SAMPLE");
  if (!dir || !*dir) {
    why = "SK_DECODE_SAMPLE names no folder";
    return std::nullopt;
  }
  std::string base = dir;
  if (base.front() == '/') base = "Z:" + base;
  std::ifstream info(base + "/info.txt");
  Sample s;
  int frames = 0, pictures = 0;
  if (!(info >> s.width >> s.height >> frames >> pictures)) {
    why = "the native decode test has not written " + base + " (it runs in the native build)";
    return std::nullopt;
  }
  std::ifstream f(base + "/frames.bin", std::ios::binary), d(base + "/decoded.nv12", std::ios::binary);
  for (int i = 0; i < frames; ++i) {
    unsigned char len[4];
    f.read(reinterpret_cast<char*>(len), 4);
    std::vector<std::uint8_t> frame(len[0] | (len[1] << 8) | (len[2] << 16) | (std::uint32_t(len[3]) << 24));
    f.read(reinterpret_cast<char*>(frame.data()), std::streamsize(frame.size()));
    s.frames.push_back(std::move(frame));
  }
  for (int i = 0; i < pictures; ++i) {
    std::vector<std::uint8_t> p(std::size_t(s.width) * s.height * 3 / 2);
    d.read(reinterpret_cast<char*>(p.data()), std::streamsize(p.size()));
    s.decoded.push_back(std::move(p));
  }
  if (!f || !d) {
    why = "the sample in " + base + " is cut short";
    return std::nullopt;
  }
  return s;
}

// The largest difference of any sample between a picture and libavcodec's.
int largest_difference(const video::MemoryPicture& m, const std::vector<std::uint8_t>& nv12) {
  int worst = 0;
  for (std::size_t i = 0; i < m.luma.size(); ++i) worst = std::max(worst, std::abs(int(m.luma[i]) - nv12[i]));
  for (std::size_t i = 0; i < m.chroma.size(); ++i)
    worst = std::max(worst, std::abs(int(m.chroma[i]) - nv12[m.luma.size() + i]));
  return worst;
}

ULONG references(IUnknown* u) {
  u->AddRef();
  return u->Release();
}

// Wine's pipeline converts its decoder's pictures once more on the way to NV12:
// strong colours move by up to 40, so the sample keeps near grey (see the native
// test), and even then luma comes out about 0.8 lower on average and a few samples
// of a picture by 3. The bound is 3: what this checks is that every row and plane
// lands where it belongs (a row or plane out of place is off by tens).
// Wine's decoder holds pictures back (one for each of its threads) and a drain
// gives nothing, so the stream goes round several times: it starts with its
// parameter sets and an IDR picture, so picture k is libavcodec's k mod n.
constexpr int kRounds = 6;

TEST(WineDecoder, SoftwarePicturesMatchLibavcodec) {
  std::string why;
  auto sample = read_sample(why);
  if (!sample) GTEST_SKIP() << why;
  auto opened = open_decoder(sample->width, sample->height, false, false);
  ASSERT_TRUE(opened) << opened.error().to_string();
  MfDecoder* raw = opened->get();
  const std::uint32_t before = raw->buffer_size();
  Decoder d(std::move(*opened));
  std::vector<video::MemoryPicture> got;
  for (int round = 0; round < kRounds; ++round)
    for (const auto& frame : sample->frames) {
      auto p = d.feed(frame);
      ASSERT_TRUE(p) << p.error().to_string();
      for (auto& x : *p) {
        ASSERT_TRUE(std::holds_alternative<video::MemoryPicture>(x));
        got.push_back(std::get<video::MemoryPicture>(std::move(x)));
      }
    }
  ASSERT_FALSE(got.empty());
  ASSERT_LE(got.size(), sample->frames.size() * kRounds);
  // Its stream change names 1920x1088: the buffer may grow with it, the pictures do not.
  EXPECT_GE(raw->buffer_size(), before);
  EXPECT_GE(raw->stream_changes(), 1u);
  {
    Com<IMFMediaType> now;
    UINT64 size = 0;
    ASSERT_TRUE(SUCCEEDED(raw->transform()->GetOutputCurrentType(0, now.put())));
    now->GetUINT64(MF_MT_FRAME_SIZE, &size);
    std::printf("wine's output type after its stream change: %ux%u\n", unsigned(size >> 32), unsigned(size & 0xffffffff));
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].width, sample->width);
    ASSERT_EQ(got[i].height, sample->height);
    EXPECT_LE(largest_difference(got[i], sample->decoded[i % sample->decoded.size()]), 3) << "picture " << i;
  }
  std::printf("wine gave %zu pictures for %zu frames\n", got.size(), sample->frames.size() * kRounds);
}

// Wine's software device cannot share NV12 textures: the ring fails whole and
// leaves nothing open on the device.
TEST(WineDecoder, SharedRingRefusedAndNothingKept) {
  windows::ComApartment com;
  Com<ID3D11Device> device;
  Com<ID3D11DeviceContext> context;
  const HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                       device.put(), nullptr, context.put());
  if (FAILED(hr)) GTEST_SKIP() << "wine made no Direct3D 11 device here: " << hr_text(hr);
  const ULONG held = references(device.get());
  auto ring = make_ring(device.get(), 1920, 1080);
  if (ring) {
    // Where sharing works, the handles and the generation are there.
    EXPECT_GE(ring->generation, 1u);
    for (auto h : ring->handles) EXPECT_NE(h, 0u);
    return;
  }
  const std::string e = ring.error().to_string();
  std::printf("wine's ring: %s\n", e.c_str());
  EXPECT_TRUE(e.rfind("could not make a texture to share (", 0) == 0 ||
              e.rfind("a shared texture has no handle to give (", 0) == 0 ||
              e.rfind("could not share a texture (", 0) == 0)
      << e;
  EXPECT_EQ(references(device.get()), held);
}

// On the card wine's decoder is refused somewhere along the opening; the choice then
// opens it in software, says why in one line, and decodes.
TEST(WineDecoder, CardRoadFallsBackToSoftware) {
  std::string why;
  auto sample = read_sample(why);
  if (!sample) GTEST_SKIP() << why;
  reset_hardware_failure_for_test();
  auto card = open_decoder(sample->width, sample->height, true, false);
  LogLines log;
  auto chosen = choose_windows_decoder(sample->width, sample->height, "h264");
  ASSERT_TRUE(chosen) << chosen.error().to_string();
  std::size_t pictures = 0;
  for (int round = 0; round < kRounds; ++round)
    for (const auto& frame : sample->frames) {
      auto p = (*chosen)->feed(frame);
      ASSERT_TRUE(p) << p.error().to_string();
      pictures += p->size();
    }
  EXPECT_GT(pictures, 0u);
  if (card) {
    // A card opening that works under this wine: it was chosen, and said so.
    EXPECT_EQ(log.count("decoding H.264 1920x1080 on the graphics card"), 1);
    return;
  }
  const std::string e = card.error().to_string();
  std::printf("wine on the card: %s\n", e.c_str());
  EXPECT_EQ(log.count("decoding H.264 1920x1080 in software: not on the graphics card (" + e + ")"), 1);
  EXPECT_FALSE(hardware_decoding_failed());
}

// ---- a decoder of the test's own

// A 64x32 NV12 picture in memory, top-down or bottom-up, that counts its locks.
class FakePicture final : public IMFMediaBuffer, public IMF2DBuffer2 {
 public:
  static constexpr LONG kPitch = 64;
  explicit FakePicture(bool bottom_up) : bottom_up_(bottom_up), data_(64 * 48, 100) {}
  std::atomic<ULONG> refs{1};
  int locks = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IMFMediaBuffer) {
      *out = static_cast<IMFMediaBuffer*>(this);
    } else if (iid == IID_IMF2DBuffer || iid == IID_IMF2DBuffer2) {
      *out = static_cast<IMF2DBuffer2*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the test's stack

  HRESULT STDMETHODCALLTYPE Lock(BYTE** p, DWORD* max, DWORD* current) override {
    ++locks;
    *p = data_.data();
    if (max) *max = DWORD(data_.size());
    if (current) *current = DWORD(data_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock() override { return --locks, S_OK; }
  HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* n) override { return *n = DWORD(data_.size()), S_OK; }
  HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* n) override { return *n = DWORD(data_.size()), S_OK; }

  HRESULT STDMETHODCALLTYPE Lock2D(BYTE** scanline, LONG* pitch) override {
    DWORD length = 0;
    BYTE* start = nullptr;
    return Lock2DSize(MF2DBuffer_LockFlags_Read, scanline, pitch, &start, &length);
  }
  HRESULT STDMETHODCALLTYPE Unlock2D() override { return --locks, S_OK; }
  HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE**, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsContiguousFormat(WINBOOL* c) override { return *c = TRUE, S_OK; }
  HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* n) override { return *n = DWORD(data_.size()), S_OK; }
  HRESULT STDMETHODCALLTYPE ContiguousCopyTo(BYTE*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ContiguousCopyFrom(const BYTE*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Lock2DSize(MF2DBuffer_LockFlags, BYTE** scanline, LONG* pitch, BYTE** start,
                                       DWORD* length) override {
    ++locks;
    *start = data_.data();
    *length = DWORD(data_.size());
    // Bottom-up: the first row is the last in memory, and rows go backwards.
    *scanline = bottom_up_ ? data_.data() + 31 * kPitch : data_.data();
    *pitch = bottom_up_ ? -kPitch : kPitch;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Copy2DTo(IMF2DBuffer2*) override { return E_NOTIMPL; }

 private:
  bool bottom_up_;
  std::vector<BYTE> data_;
};

// One step of what the fake gives when asked for output.
struct Step {
  enum Kind { NeedMore, StreamChange, Fail, Picture } kind = NeedMore;
  bool bottom_up = false;
};

class FakeDecoder final : public windows::testing::UnsupportedTransform {
 public:
  std::vector<GUID> subtypes;  // the output types it offers, in order
  int set_index = -1;          // which of them was set
  bool info_fails = false;     // GetOutputStreamInfo, from the next call on
  std::deque<Step> steps;
  std::atomic<ULONG> refs{1};
  FakePicture* picture = nullptr;  // what a Picture step hands out
  bool d3d_aware = false;          // says MF_SA_D3D11_AWARE

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IMFTransform) {
      *out = static_cast<IMFTransform*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the test's stack

  HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO* info) override {
    if (info_fails) return E_UNEXPECTED;
    *info = {};
    info->dwFlags = MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** out) override {
    *out = nullptr;
    if (!d3d_aware) return E_NOTIMPL;
    if (FAILED(MFCreateAttributes(out, 1))) return E_FAIL;
    (*out)->SetUINT32(MF_SA_D3D11_AWARE, 1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD, DWORD index, IMFMediaType** type) override {
    *type = nullptr;
    if (index >= subtypes.size()) return MF_E_NO_MORE_TYPES;
    if (FAILED(MFCreateMediaType(type))) return E_FAIL;
    (*type)->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    (*type)->SetGUID(MF_MT_SUBTYPE, subtypes[index]);
    (*type)->SetUINT32(MF_MT_USER_DATA, index);  // which one it was
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetOutputType(DWORD, IMFMediaType* type, DWORD) override {
    UINT32 index = 0;
    type->GetUINT32(MF_MT_USER_DATA, &index);
    set_index = int(index);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE, ULONG_PTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ProcessInput(DWORD, IMFSample*, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER* out, DWORD*) override {
    if (steps.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    const Step s = steps.front();
    steps.pop_front();
    switch (s.kind) {
      case Step::NeedMore: return MF_E_TRANSFORM_NEED_MORE_INPUT;
      case Step::StreamChange: return MF_E_TRANSFORM_STREAM_CHANGE;
      case Step::Fail: return E_FAIL;
      case Step::Picture: break;
    }
    IMFSample* sample = nullptr;
    if (!picture || FAILED(MFCreateSample(&sample))) return E_FAIL;
    sample->AddBuffer(picture);
    out->pSample = sample;
    return S_OK;
  }
};

struct FakeCase {
  const char* name;
  std::vector<GUID> subtypes_after;  // offered once the stream changed
  bool info_fails_after = false;
  std::vector<Step> steps;
  std::string error;  // empty: the feed succeeds
  int pictures = 0;
  int set_index_after = -1;
};

TEST(FakeDecoder, FormatChangesAndOddPictures) {
  (void)windows::start_media_foundation();
  const GUID i420 = MFVideoFormat_I420, yuy2 = MFVideoFormat_YUY2, nv12 = MFVideoFormat_NV12;
  const FakeCase cases[] = {
      {"a picture, then more input wanted", {nv12}, false, {{Step::Picture}}, "", 1, -1},
      {"NV12 fourth in the new list", {i420, yuy2, i420, nv12}, false, {{Step::StreamChange}, {Step::Picture}}, "", 1, 3},
      {"no NV12 after the change", {i420, yuy2}, false, {{Step::StreamChange}},
       "the decoder offers no picture format this build can read", 0, -1},
      {"no size after the change", {nv12}, true, {{Step::StreamChange}},
       "the decoder would not say how big its pictures are now (", 0, 0},
      {"a failed frame", {nv12}, false, {{Step::Fail}}, "a frame did not decode (", 0, -1},
      {"a bottom-up picture", {nv12}, false, {{Step::Picture, true}},
       "the decoder produced a bottom-up picture, which is not NV12", 0, -1},
  };
  for (const FakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePicture top_down(false), bottom_up(true);
    FakeDecoder fake;
    fake.subtypes = {nv12};
    const bool upside = std::any_of(c.steps.begin(), c.steps.end(), [](const Step& s) { return s.bottom_up; });
    fake.picture = upside ? &bottom_up : &top_down;
    {
      fake.AddRef();
      auto d = adopt_transform_for_test(Com<IMFTransform>(&fake), 64, 32);
      ASSERT_TRUE(d) << d.error().to_string();
      EXPECT_TRUE((*d)->provides_samples());
      EXPECT_EQ((*d)->buffer_size(), 64u * 32 * 3 / 2);
      fake.subtypes = c.subtypes_after;
      fake.info_fails = c.info_fails_after;
      fake.set_index = -1;
      fake.steps.assign(c.steps.begin(), c.steps.end());
      Decoder feed(std::move(*d));
      auto r = feed.feed(std::vector<std::uint8_t>{0, 0, 1, 0x65});
      if (c.error.empty()) {
        ASSERT_TRUE(r) << r.error().to_string();
        ASSERT_EQ(int(r->size()), c.pictures);
        for (const auto& p : *r) {
          const auto& m = std::get<video::MemoryPicture>(p);
          EXPECT_EQ(m.width, 64u);
          EXPECT_EQ(m.luma.size(), 64u * 32);
          EXPECT_EQ(m.chroma.size(), 64u * 16);
        }
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string().rfind(c.error, 0), 0u) << r.error().to_string();
      }
      EXPECT_EQ(fake.set_index, c.set_index_after);
    }
    // Every reference the decoder took went back, and every lock.
    EXPECT_EQ(fake.refs.load(), 1u);
    EXPECT_EQ(fake.picture->refs.load(), 1u);
    EXPECT_EQ(fake.picture->locks, 0);
  }
}

std::uint64_t adapter_luid(ID3D11Device* device) {
  Com<IDXGIDevice> dxgi;
  Com<IDXGIAdapter> adapter;
  DXGI_ADAPTER_DESC desc{};
  if (FAILED(device->QueryInterface(IID_IDXGIDevice, dxgi.put_void())) || FAILED(dxgi->GetAdapter(adapter.put())) ||
      FAILED(adapter->GetDesc(&desc)))
    return 0;
  return std::uint64_t(desc.AdapterLuid.LowPart) | (std::uint64_t(std::uint32_t(desc.AdapterLuid.HighPart)) << 32);
}

// The card's roads with wine's device under a decoder of the test's own: wine's own
// decoder is not Direct3D 11 aware, so it never gets this far.
TEST(FakeDecoder, CardRoadsOnWinesDevice) {
  (void)windows::start_media_foundation();
  windows::ComApartment com;
  {
    FakeDecoder fake;
    fake.subtypes = {MFVideoFormat_NV12};
    fake.AddRef();
    auto d = adopt_transform_for_test(Com<IMFTransform>(&fake), 1920, 1080, true);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().to_string(), "the decoder cannot decode on Direct3D 11");
    EXPECT_EQ(fake.refs.load(), 1u);
  }
  FakeDecoder fake;
  fake.subtypes = {MFVideoFormat_NV12};
  fake.d3d_aware = true;
  video::shared_picture_adapter = 0;
  fake.AddRef();
  auto d = adopt_transform_for_test(Com<IMFTransform>(&fake), 1920, 1080, true);
  if (!d) {
    const std::string e = d.error().to_string();
    const bool known = e.rfind("there is no graphics card here with video hardware (", 0) == 0 ||
                       e == "this Direct3D cannot guard a device shared between threads" ||
                       e.rfind("could not make a device manager (", 0) == 0 ||
                       e.rfind("the device manager would not take the device (", 0) == 0;
    EXPECT_TRUE(known) << e;
    EXPECT_EQ(fake.refs.load(), 1u);
    GTEST_SKIP() << "wine refused the card: " << e;
  }
  EXPECT_FALSE((*d)->shares_with_window());
  // The device outlives the decoders of this test, to be compared with.
  Com<ID3D11Device> device_held((*d)->device());
  device_held->AddRef();
  ID3D11Device* device = device_held.get();

  // Wine maps no NV12 staging texture (Map spins for good), so the read-back and the
  // shared roads, which end in one, stop here; the ring's refusal is checked above.
  d->reset();
  EXPECT_EQ(fake.refs.load(), 1u);

  // On the window's adapter the decoder shares its pictures.
  video::shared_picture_adapter = adapter_luid(device);
  ASSERT_NE(video::shared_picture_adapter.load(), 0u);
  {
    LogLines log;
    fake.AddRef();
    auto shared = adopt_transform_for_test(Com<IMFTransform>(&fake), 1920, 1080, true);
    ASSERT_TRUE(shared) << shared.error().to_string();
    EXPECT_TRUE((*shared)->shares_with_window());
    EXPECT_TRUE(log.lines.empty());
  }

  // A window adapter that is gone: one line, and the default adapter.
  video::shared_picture_adapter = 0x7fff'0000'1234ULL;
  {
    LogLines log;
    fake.AddRef();
    auto gone = adopt_transform_for_test(Com<IMFTransform>(&fake), 1920, 1080, true);
    ASSERT_TRUE(gone) << gone.error().to_string();
    EXPECT_FALSE((*gone)->shares_with_window());
    EXPECT_EQ(log.count("pictures will be read back rather than shared: the graphics card the window draws with "
                        "is not among this computer's"),
              1);
  }
  video::shared_picture_adapter = 0;
  EXPECT_EQ(fake.refs.load(), 1u);
  // Only this test's own reference is left.
  EXPECT_EQ(references(device), 1u);
}

}  // namespace
}  // namespace sk::decode
