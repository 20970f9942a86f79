// Screen capture's Win32 bodies, run under wine on a 1920x1080 virtual desktop of the
// test's own (testing/with_desktop.sh), where a window of the test paints eight bars.
// What wine serves is checked for pixels; what it refuses, for the exact failure text;
// what it cannot produce (a duplication handing over odd frames, an output that goes
// away) is played by fakes of the test's own against the real bodies.
#include <winsock2.h>  // before windows.h, as asio needs
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/video/mirror_plan.h"
#include "platform/capture/session.h"
#include "platform/capture/testing.h"
#include "platform/windows/screens/capture_win32.h"
#include "platform/windows/windows_platform.h"

namespace sk::windows {
namespace {

// The desktop size the fixture insists on. Each of the eight bars is 240 pixels wide.
constexpr int kW = 1920, kH = 1080;
// The last bar is dark grey, not black: a texture left at zero differs from it by 32, well beyond
// the tolerance of 4 in expect_colour.
constexpr COLORREF kBars[8] = {RGB(255, 255, 255), RGB(255, 255, 0), RGB(0, 255, 255), RGB(0, 255, 0),
                               RGB(255, 0, 255),   RGB(255, 0, 0),   RGB(0, 0, 255),   RGB(32, 32, 32)};

LRESULT CALLBACK paint_bars(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_PAINT) return DefWindowProcW(w, msg, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  for (int i = 0; i < 8; ++i) {
    HBRUSH b = CreateSolidBrush(kBars[i]);
    // Multiplying before dividing keeps the edges exact: bar 3 runs from 720 to 960, and the last
    // one ends at 1920.
    const RECT r{i * kW / 8, 0, (i + 1) * kW / 8, kH};
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  EndPaint(w, &ps);
  return 0;
}

// Empties this thread's message queue and returns without waiting for more.
void pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// This process's threads by id. Wine's own pool threads come and go around a call into its
// Direct3D, so a thread of ours left running is one that is new and stays.
std::set<DWORD> thread_ids() {
  std::set<DWORD> ids;
  // A thread snapshot covers the whole system whatever process id is passed, hence the owner check
  // in the loop.
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  // A failed snapshot gives an empty set, which new_threads would read as no threads at all.
  if (snap == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 t{};
  // Thread32First fails unless the structure's size is filled in first.
  t.dwSize = sizeof t;
  for (BOOL ok = Thread32First(snap, &t); ok; ok = Thread32Next(snap, &t))
    if (t.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(t.th32ThreadID);
  CloseHandle(snap);
  return ids;
}

// Reports only ids missing from `before`; a thread that has ended since then does not show up.
std::vector<DWORD> new_threads(const std::set<DWORD>& before) {
  std::vector<DWORD> added;
  for (DWORD id : thread_ids())
    if (!before.count(id)) added.push_back(id);
  return added;
}

// The threads that are new and still there once wine's idle ones have had time to end.
std::vector<DWORD> new_lasting_threads(const std::set<DWORD>& before) {
  std::vector<DWORD> added = new_threads(before);
  // Waits for at most 600 x 50 ms, about 30 seconds, and stops as soon as no new thread is left. A
  // thread that stays costs the full wait and is then returned.
  for (int i = 0; i < 600 && !added.empty(); ++i) {
    Sleep(50);
    added = new_threads(before);
  }
  return added;
}

// A full-screen window of bars, and a Direct3D 11 device of wine's.
class Desktop : public ::testing::Test {
 protected:
  // Paints the bars first and opens Direct3D afterwards. On a desktop of another size the test is
  // skipped, because the positions checked later assume 1920x1080.
  void SetUp() override {
    if (GetSystemMetrics(SM_CXSCREEN) != kW || GetSystemMetrics(SM_CYSCREEN) != kH)
      GTEST_SKIP() << "the desktop is not 1920x1080 (run through testing/with_desktop.sh)";
    WNDCLASSW wc{};
    wc.lpfnWndProc = paint_bars;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SkerrivaleCaptureBars";
    // The class is never unregistered, so in later tests of the same process this call fails and
    // the class from the first one is used. The result is ignored for that reason; the window
    // check below catches a real failure.
    RegisterClassW(&wc);
    // A popup has no frame, so its client area covers the desktop exactly, and topmost keeps
    // ordinary windows from hiding the bars.
    bars_ = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"bars", WS_POPUP | WS_VISIBLE, 0, 0, kW, kH, nullptr,
                            nullptr, wc.hInstance, nullptr);
    ASSERT_NE(bars_, nullptr);
    // UpdateWindow has the bars painted at once instead of waiting for the queue. GdiFlush then
    // pushes out batched drawing, so a screen copy finds them there.
    UpdateWindow(bars_);
    pump();
    GdiFlush();
    const HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                         nullptr, 0, D3D11_SDK_VERSION, device_.put(), nullptr, context_.put());
    ASSERT_TRUE(SUCCEEDED(hr) && device_ && context_) << hr_text(hr);
  }
  void TearDown() override {
    // TearDown runs after a skipped SetUp too, when no window was made.
    if (bars_) DestroyWindow(bars_);
    pump();
  }

  // The BGRA texture's pixels, read back through a staging texture of the test's own.
  std::vector<std::uint8_t> read_back(ID3D11Texture2D* t, std::uint32_t w, std::uint32_t h) {
    // Starting from the texture's own description keeps size and format equal, which CopyResource
    // requires. Only usage, bind flags and CPU access change, as a staging texture takes no bind
    // flags.
    D3D11_TEXTURE2D_DESC d{};
    t->GetDesc(&d);
    d.Usage = D3D11_USAGE_STAGING;
    d.BindFlags = 0;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    Com<ID3D11Texture2D> staging;
    // Failures return an empty vector; the caller has to check the size before it looks at pixels.
    if (FAILED(device_->CreateTexture2D(&d, nullptr, staging.put()))) return {};
    context_->CopyResource(staging.get(), t);
    D3D11_MAPPED_SUBRESOURCE m{};
    if (FAILED(context_->Map(staging.get(), 0, D3D11_MAP_READ, 0, &m))) return {};
    std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
    // Rows are copied one at a time because the mapped pitch may be larger than w * 4.
    for (std::uint32_t r = 0; r < h; ++r)
      std::memcpy(out.data() + r * w * 4, static_cast<const std::uint8_t*>(m.pData) + r * m.RowPitch, w * 4);
    context_->Unmap(staging.get(), 0);
    return out;
  }

  HWND bars_ = nullptr;
  Com<ID3D11Device> device_;
  Com<ID3D11DeviceContext> context_;
};

// Compares one pixel with a GDI colour. The texture stores blue, green, red, alpha, so red is byte
// 2. Colours may be off by 4, but alpha must be exactly 255.
void expect_colour(const std::vector<std::uint8_t>& p, std::uint32_t w, std::uint32_t x, std::uint32_t y,
                   COLORREF want, const std::string& where) {
  // The index is not checked here, so the picture's size must have been asserted before.
  const std::uint8_t* px = &p[(std::size_t(y) * w + x) * 4];
  EXPECT_NEAR(px[2], GetRValue(want), 4) << where;
  EXPECT_NEAR(px[1], GetGValue(want), 4) << where;
  EXPECT_NEAR(px[0], GetBValue(want), 4) << where;
  EXPECT_EQ(px[3], 255) << where;
}

TEST_F(Desktop, CaptureIsOffered) {
  EXPECT_EQ(capture_support(), std::nullopt);
  WindowsPlatform platform;
  // The platform object must give the same answer as the free function.
  EXPECT_EQ(platform.capture_support(), std::nullopt);
  EXPECT_EQ(platform.sendable_codecs(), std::vector<std::string>{"h264"});
}

TEST_F(Desktop, TheGdiCopyFillsTheTextureUprightAndTurned) {
  // Upright, and a quarter turn whose texture is made with the sides swapped.
  for (const std::uint8_t code : {0, 1, 2, 3}) {
    const TextureSize size = texture_size(kW, kH, code);
    auto tex = card_texture(device_.get(), size.width, size.height, DXGI_FORMAT_B8G8R8A8_UNORM);
    ASSERT_TRUE(tex) << tex.error().to_string();
    // The third value is the texture's width, not the screen's: 1080 for codes 1 and 3.
    auto done = gdi_capture({{0, 0, kW, kH}, code, size.width, context_.get(), tex->get()});
    ASSERT_TRUE(done) << done.error().to_string();
    const auto p = read_back(tex->get(), size.width, size.height);
    // Turning swaps the sides but keeps the number of pixels, so 1920 x 1080 x 4 = 8294400 bytes
    // holds for each code.
    ASSERT_EQ(p.size(), std::size_t(kW) * kH * 4);
    for (std::uint32_t i = 0; i < 8; ++i) {
      // The middle of bar i, far from its edges: x is 120 for the first bar and 1800 for the last,
      // with y at 540.
      const std::uint32_t x = i * kW / 8 + kW / 16, y = kH / 2;
      // Where source pixel (x, y) lands for each code.
      std::uint32_t col = x, row = y;
      // Bar 0 at (120, 540) lands in column 540, row 1799 of the 1080 wide texture.
      if (code == 1) col = y, row = kW - 1 - x;
      // Half a turn mirrors both axes: (120, 540) goes to (1799, 539).
      if (code == 2) col = kW - 1 - x, row = kH - 1 - y;
      // The quarter turn the other way: (120, 540) goes to column 539, row 120.
      if (code == 3) col = kH - 1 - y, row = x;
      expect_colour(p, size.width, col, row, kBars[i], "code " + std::to_string(code) + " bar " + std::to_string(i));
    }
  }
}

// Runs the real opening path up to the refusal by DuplicateOutput. Getting that exact text shows
// that the search for the output and the opening of Direct3D worked before it.
TEST_F(Desktop, WineRefusesTheDuplicationAndNothingIsLeftRunning) {
  WindowsPlatform platform;
  const std::vector<Monitor> mons = platform.monitors();
  ASSERT_FALSE(mons.empty());
  const video::MirrorPlan plan{1280, 720, 30, 100};
  std::atomic<int> frames{0};
  const FrameSink sink = [&](const video::EncodedFrame&) { ++frames; };

  // E_NOTIMPL has no sentence of its own in duplication_error, so the general text with the
  // HRESULT's description is expected.
  const std::string want = "could not start reading this screen: " + hr_text(E_NOTIMPL);
  // Wine brings its Direct3D up (its own threads start here once) on the first open, which a
  // busy machine can take past the capture's 5 s start limit: that open comes first, unlimited.
  ASSERT_FALSE(open_screen(mons[0]));
  auto first = platform.start_screen_capture(0, plan, "h264", sink);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().to_string(), want);
  // The baseline is taken after one refused start, so threads that stay after a first start are
  // not blamed on the second.
  const std::set<DWORD> before = thread_ids();
  auto again = platform.start_screen_capture(0, plan, "h264", sink);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), want);
  EXPECT_EQ(new_lasting_threads(before), std::vector<DWORD>{});
  EXPECT_EQ(frames.load(), 0);

  // The index one past the last monitor.
  auto beyond = platform.start_screen_capture(mons.size(), plan, "h264", sink);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().to_string(), "this computer has no screen " + std::to_string(mons.size()));

  // The same through the opener alone, and for a monitor that is not there.
  auto opened = open_screen(mons[0]);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().to_string(), want);
  // Neither the name nor the rectangle belongs to an output here, so the search ends without a
  // fallback.
  auto missing = open_screen({"NOSUCHSCREEN", {5, 5, 100, 100}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "this computer no longer has a screen called NOSUCHSCREEN");
  // A name that matches nothing finds the output by its rectangle, and gets as far.
  auto by_rect = open_screen({"NOSUCHSCREEN", mons[0].rect});
  ASSERT_FALSE(by_rect);
  EXPECT_EQ(by_rect.error().to_string(), want);
}

TEST_F(Desktop, WineHasNoVideoProcessorAndTheScalerSaysSo) {
  auto desktop = card_texture(device_.get(), kW, kH, DXGI_FORMAT_B8G8R8A8_UNORM);
  ASSERT_TRUE(desktop) << desktop.error().to_string();
  auto output = card_texture(device_.get(), 1280, 720, DXGI_FORMAT_B8G8R8A8_UNORM);
  ASSERT_TRUE(output) << output.error().to_string();
  // Both an upright and a turned screen must get the same refusal.
  for (const std::uint8_t code : {0, 1}) {
    auto v = video_scaler(device_.get(), context_.get(), desktop->get(), kW, kH, code, output->get(), 1280, 720, 30);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().to_string(), "this graphics driver has no video processor (" + hr_text(E_NOINTERFACE) + ")");
  }
  auto s = card_scaler(device_.get(), context_.get(), desktop->get(), {kW, kH}, 0, 1280, 720, 30);
  ASSERT_FALSE(s);
  const std::string got = s.error().to_string();
  // Three texts are accepted because a scaler also needs textures of its own, and making those may
  // be refused first. rfind with position 0 tests whether the text starts with the phrase.
  EXPECT_TRUE(got == "this graphics driver has no video processor (" + hr_text(E_NOINTERFACE) + ")" ||
              got.rfind("could not make room on the graphics card for a picture (", 0) == 0 ||
              got.rfind("could not make room to read a picture back (", 0) == 0)
      << got;
}

// ---- fakes of the duplication and the output, played against the real source

template <class I>
class Fake : public I {
 public:
  // The 1 stands for the test's own hold. Once a source has gone, any other count means a
  // reference was leaked or given back twice.
  ULONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    // Answers to IUnknown, to the faked interface and to whatever a subclass adds through also().
    // As COM asks, a successful query adds a reference.
    if (id == __uuidof(IUnknown) || id == __uuidof(I) || also(id)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Counts down but never deletes, since the fakes are members or locals of a test.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // the test owns the object
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** p) override {
    *p = nullptr;
    return E_NOTIMPL;
  }

 protected:
  virtual bool also(REFIID) { return false; }
};

// A resource that claims to be a texture: with `null_texture` it says so and hands back none.
class FakeResource final : public Fake<IDXGIResource> {
 public:
  // Chooses between two ways of having no texture: true answers S_OK with a null pointer, false
  // answers E_NOINTERFACE.
  bool null_texture = true;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (id == __uuidof(ID3D11Texture2D)) {
      *out = nullptr;
      return null_texture ? S_OK : E_NOINTERFACE;
    }
    // The other ids follow the usual rules of the base.
    return Fake<IDXGIResource>::QueryInterface(id, out);
  }
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID, void** d) override {
    *d = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetSharedHandle(HANDLE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetUsage(DXGI_USAGE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetEvictionPriority(UINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetEvictionPriority(UINT*) override { return E_NOTIMPL; }
};

// Plays a desktop duplication whose next answer, present time and resource the test sets
// beforehand. It counts the frames acquired and released, so a test can see whether a frame was
// given back.
class FakeDuplication final : public Fake<IDXGIOutputDuplication> {
 public:
  // Set last by a test that changes the screen under a running capture.
  std::atomic<HRESULT> answer = S_OK;
  // Becomes LastPresentTime; 0 plays a frame in which only the pointer moved.
  std::int64_t present = 1;
  IDXGIResource* resource = nullptr;  // handed over with a reference of its own
  DXGI_MODE_ROTATION rotation = DXGI_MODE_ROTATION_IDENTITY;
  int acquired = 0, released = 0;

  void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* d) override {
    *d = {};
    d->Rotation = rotation;
  }
  // Clears both outputs first, so a failing answer hands over nothing, as the source expects of
  // the real one.
  HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT, DXGI_OUTDUPL_FRAME_INFO* info, IDXGIResource** r) override {
    ++acquired;
    *info = {};
    *r = nullptr;
    // Read once, so that the check and the returned value agree even if the test changes the
    // answer during the call.
    const HRESULT a = answer;
    if (FAILED(a)) return a;
    info->LastPresentTime.QuadPart = present;
    if (resource) {
      // The receiver releases the resource when done; without this the count would fall below the
      // test's own hold.
      resource->AddRef();
      *r = resource;
    }
    return a;
  }
  HRESULT STDMETHODCALLTYPE GetFrameDirtyRects(UINT, RECT*, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFrameMoveRects(UINT, DXGI_OUTDUPL_MOVE_RECT*, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFramePointerShape(UINT, void*, UINT*, DXGI_OUTDUPL_POINTER_SHAPE_INFO*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE MapDesktopSurface(DXGI_MAPPED_RECT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnMapDesktopSurface() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReleaseFrame() override {
    ++released;
    return S_OK;
  }
};

// Plays an output whose attachment, place and duplication a test can change while a source is
// using it.
class FakeOutput final : public Fake<IDXGIOutput1> {
 public:
  HRESULT desc_answer = S_OK;
  BOOL attached = TRUE;
  // Edges, not a size: the third value is the right edge and the fourth the bottom.
  RECT coords{0, 0, kW, kH};
  HRESULT duplicate_answer = S_OK;
  // Left null together with a successful duplicate_answer, it plays a success that hands back no
  // object.
  IDXGIOutputDuplication* duplication = nullptr;

  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* d) override {
    *d = {};
    if (FAILED(desc_answer)) return desc_answer;
    d->AttachedToDesktop = attached;
    d->DesktopCoordinates = coords;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DuplicateOutput(IUnknown*, IDXGIOutputDuplication** out) override {
    *out = nullptr;
    if (SUCCEEDED(duplicate_answer) && duplication) {
      // The caller gets a reference of its own and gives it back through its smart pointer.
      duplication->AddRef();
      *out = duplication;
    }
    return duplicate_answer;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayModeList(DXGI_FORMAT, UINT, UINT*, DXGI_MODE_DESC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindClosestMatchingMode(const DXGI_MODE_DESC*, DXGI_MODE_DESC*, IUnknown*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE WaitForVBlank() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TakeOwnership(IUnknown*, WINBOOL) override { return E_NOTIMPL; }
  void STDMETHODCALLTYPE ReleaseOwnership() override {}
  HRESULT STDMETHODCALLTYPE GetGammaControlCapabilities(DXGI_GAMMA_CONTROL_CAPABILITIES*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetGammaControl(const DXGI_GAMMA_CONTROL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGammaControl(DXGI_GAMMA_CONTROL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDisplaySurface(IDXGISurface*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDisplaySurfaceData(IDXGISurface*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDisplayModeList1(DXGI_FORMAT, UINT, UINT*, DXGI_MODE_DESC1*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FindClosestMatchingMode1(const DXGI_MODE_DESC1*, DXGI_MODE_DESC1*, IUnknown*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDisplaySurfaceData1(IDXGIResource*) override { return E_NOTIMPL; }

 protected:
  // IDXGIOutput1 extends IDXGIOutput, so a query for the older interface must succeed too.
  bool also(REFIID id) override { return id == __uuidof(IDXGIOutput); }
};

// Wine's device, but with a removal reason of the test's choosing: the source asks the
// device only for textures and for that reason.
class FakeDevice final : public ID3D11Device {
 public:
  // Borrowed without a reference; the fixture's device_ keeps it alive. It must be set before a
  // source is made, because making one creates a texture.
  ID3D11Device* real = nullptr;
  ULONG refs = 1;
  std::atomic<HRESULT> removed = S_OK;  // set last, as the duplication's answer is

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (id == __uuidof(IUnknown) || id == __uuidof(ID3D11Device)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* d, const D3D11_SUBRESOURCE_DATA* data,
                                            ID3D11Texture2D** out) override {
    // Textures come from the real device, so the fixture's real context can copy to and from them.
    return real->CreateTexture2D(d, data, out);
  }
  HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return removed; }
  void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** c) override { real->GetImmediateContext(c); }

  // From here on most methods refuse with E_NOTIMPL, so a source that began to use one of them
  // would see a failure and not a silent success.
  HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC*, const D3D11_SUBRESOURCE_DATA*, ID3D11Buffer**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC*, const D3D11_SUBRESOURCE_DATA*, ID3D11Texture1D**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC*, const D3D11_SUBRESOURCE_DATA*, ID3D11Texture3D**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource*, const D3D11_SHADER_RESOURCE_VIEW_DESC*, ID3D11ShaderResourceView**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D11Resource*, const D3D11_UNORDERED_ACCESS_VIEW_DESC*, ID3D11UnorderedAccessView**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource*, const D3D11_RENDER_TARGET_VIEW_DESC*, ID3D11RenderTargetView**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Resource*, const D3D11_DEPTH_STENCIL_VIEW_DESC*, ID3D11DepthStencilView**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC*, UINT, const void*, SIZE_T, ID3D11InputLayout**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11VertexShader**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateGeometryShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11GeometryShader**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateGeometryShaderWithStreamOutput(const void*, SIZE_T, const D3D11_SO_DECLARATION_ENTRY*, UINT, const UINT*, UINT, UINT, ID3D11ClassLinkage*, ID3D11GeometryShader**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11PixelShader**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateHullShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11HullShader**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateDomainShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11DomainShader**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateComputeShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11ComputeShader**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateClassLinkage(ID3D11ClassLinkage**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC*, ID3D11BlendState**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC*, ID3D11DepthStencilState**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC*, ID3D11RasterizerState**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC*, ID3D11SamplerState**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC*, ID3D11Query**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreatePredicate(const D3D11_QUERY_DESC*, ID3D11Predicate**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateCounter(const D3D11_COUNTER_DESC*, ID3D11Counter**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateDeferredContext(UINT, ID3D11DeviceContext**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT, UINT, UINT*) override { return E_NOTIMPL; }
  void STDMETHODCALLTYPE CheckCounterInfo(D3D11_COUNTER_INFO*) override {}
  HRESULT STDMETHODCALLTYPE CheckCounter(const D3D11_COUNTER_DESC*, D3D11_COUNTER_TYPE*, UINT*, LPSTR, UINT*, LPSTR, UINT*, LPSTR, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D11_FEATURE, void*, UINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
  D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return real->GetFeatureLevel(); }
  UINT STDMETHODCALLTYPE GetCreationFlags() override { return 0; }
  HRESULT STDMETHODCALLTYPE SetExceptionMode(UINT) override { return E_NOTIMPL; }
  UINT STDMETHODCALLTYPE GetExceptionMode() override { return 0; }
};

// Puts the real source on top of the fakes. The fakes are members of the fixture, so a source must
// be destroyed before the test ends, and expect_all_released may be called only after that.
class FakeScreen : public Desktop {
 protected:
  // The real source over the fakes and wine's device; `rotation` as found at set-up.
  std::unique_ptr<capture::ScreenSource> source(std::uint8_t rotation = 0) {
    // Each Com built below takes over a reference it will later release, so one is added for it
    // here. Without these calls the counts would drop below 1, and the real context would be
    // released once too often.
    output_.AddRef();
    duplication_.AddRef();
    card_.real = device_.get();
    card_.AddRef();
    context_->AddRef();
    ScreenParts parts{"DISPLAY1", Com<IDXGIOutput1>(&output_), Com<ID3D11Device>(&card_),
                      Com<ID3D11DeviceContext>(context_.get()), Com<IDXGIOutputDuplication>(&duplication_),
                      {0, 0, kW, kH}, rotation};
    auto s = screen_source(std::move(parts));
    EXPECT_TRUE(s) << s.error().to_string();
    // Null when the source could not be made; the failed expectation above has recorded why.
    return s ? std::move(*s) : nullptr;
  }
  // A real texture of wine's, as a duplication would hand it over.
  Com<IDXGIResource> picture(std::uint32_t w, std::uint32_t h) {
    auto t = card_texture(device_.get(), w, h, DXGI_FORMAT_B8G8R8A8_UNORM);
    Com<IDXGIResource> r;
    // A texture is also a DXGI resource, the form in which a duplication hands pictures over. If
    // the texture could not be made, the result is empty and the caller has to check it.
    if (t) t->query(r);
    return r;
  }
  // Every fake must be back at the one reference it started with.
  void expect_all_released() {
    EXPECT_EQ(output_.refs, 1u);
    EXPECT_EQ(duplication_.refs, 1u);
    EXPECT_EQ(resource_.refs, 1u);
    EXPECT_EQ(card_.refs, 1u);
  }
  FakeDevice card_;
  FakeOutput output_;
  FakeDuplication duplication_;
  FakeResource resource_;
};

TEST_F(FakeScreen, EachAcquireAnswerAndEachOddFrame) {
  // For a screen turned by 90 degrees the duplication delivers the unturned picture, 1080 wide and
  // 1920 high, which is what `turned` stands for.
  Com<IDXGIResource> right = picture(kW, kH), wrong = picture(1280, 720), turned = picture(kH, kW);
  ASSERT_TRUE(right && wrong && turned);
  struct Case {
    const char* what;
    HRESULT answer;
    std::int64_t present;
    IDXGIResource* resource;
    std::uint8_t rotation;
    std::optional<capture::Acquired> got;  // none: an error
    std::string error;
    // 1 wherever the acquire succeeded, even if the frame then proved unusable; 0 where it failed,
    // as there was no frame to give back.
    int released;  // ReleaseFrame calls
  };
  // Only the start of the text: the cases add the HRESULT's description and the closing bracket.
  const std::string no_texture = "the desktop was not a texture (";
  const Case cases[] = {
      {"a new picture", S_OK, 1, right.get(), 0, capture::Acquired::New, "", 1},
      {"a turned screen's picture", S_OK, 1, turned.get(), 1, capture::Acquired::New, "", 1},
      {"a pointer move only", S_OK, 0, right.get(), 0, capture::Acquired::Nothing, "", 1},
      {"no resource", S_OK, 1, nullptr, 0, capture::Acquired::Nothing, "", 1},
      {"a texture that is none", S_OK, 1, &resource_, 0, std::nullopt, no_texture + hr_text(E_POINTER) + ")", 1},
      {"the wrong size", S_OK, 1, wrong.get(), 0, std::nullopt,
       "that screen handed over a picture 1280x720 where one 1920x1080 was expected", 1},
      {"the sides not swapped for a turned screen", S_OK, 1, right.get(), 1, std::nullopt,
       "that screen handed over a picture 1920x1080 where one 1080x1920 was expected", 1},
      {"still", DXGI_ERROR_WAIT_TIMEOUT, 0, nullptr, 0, capture::Acquired::Nothing, "", 0},
      {"lost", DXGI_ERROR_ACCESS_LOST, 0, nullptr, 0, capture::Acquired::Lost, "", 0},
      {"a secure desktop", E_ACCESSDENIED, 0, nullptr, 0, capture::Acquired::Lost, "", 0},
      {"a mode change", DXGI_ERROR_INVALID_CALL, 0, nullptr, 0, capture::Acquired::Lost, "", 0},
      {"another failure", DXGI_ERROR_DEVICE_REMOVED, 0, nullptr, 0, std::nullopt,
       "this computer stopped handing over its screen: " + hr_text(DXGI_ERROR_DEVICE_REMOVED), 0},
  };
  for (const Case& c : cases) {
    {
      // The fakes are set before the source is made, and the count of releases starts again for
      // each case.
      duplication_.answer = c.answer;
      duplication_.present = c.present;
      duplication_.resource = c.resource;
      duplication_.released = 0;
      resource_.null_texture = true;
      // A fresh source for each case. It ends with the inner block, so the reference check after
      // the block sees what it left behind.
      auto s = source(c.rotation);
      ASSERT_TRUE(s);
      auto got = s->acquire();
      if (c.got) {
        ASSERT_TRUE(got) << c.what << ": " << got.error().to_string();
        EXPECT_EQ(*got, *c.got) << c.what;
      } else {
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error().to_string(), c.error) << c.what;
      }
      // Catches a frame that stays held after an error, which would block the next acquire.
      EXPECT_EQ(duplication_.released, c.released) << c.what;
    }
    expect_all_released();
  }
  // A resource that is no texture at all.
  {
    duplication_.answer = S_OK;
    duplication_.present = 1;
    duplication_.resource = &resource_;
    // The query now fails outright, so the text carries E_NOINTERFACE where the table's null
    // texture gave E_POINTER.
    resource_.null_texture = false;
    auto s = source();
    auto got = s->acquire();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), no_texture + hr_text(E_NOINTERFACE) + ")");
  }
  expect_all_released();
}

TEST_F(FakeScreen, TheScreenGoingAwayAndComingBack) {
  // A second duplication, so the counts show whether the source holds the old one or the new one.
  // It is declared outside the block because it must outlive the source.
  FakeDuplication back;
  {
    auto s = source();
    ASSERT_TRUE(s->reading());
    s->release();
    EXPECT_FALSE(s->reading());
    EXPECT_EQ(duplication_.refs, 1u);  // let go at once

    // Removed from the desktop, or its description unreadable: no longer connected.
    output_.attached = FALSE;
    EXPECT_EQ(s->rect_now(), std::nullopt);
    output_.attached = TRUE;
    output_.desc_answer = DXGI_ERROR_NOT_FOUND;
    EXPECT_EQ(s->rect_now(), std::nullopt);
    output_.desc_answer = S_OK;
    // The screen moved right and got smaller: edges 1920 and 3200 give x 1920 and width 1280.
    output_.coords = {1920, 0, 1920 + 1280, 1024};
    EXPECT_EQ(s->rect_now(), (RawRect{1920, 0, 1280, 1024}));
    // Put back before reopening, since the last rectangle seen is the one whose position reopen()
    // takes over.
    output_.coords = {0, 0, kW, kH};
    EXPECT_EQ(s->rect_now(), (RawRect{0, 0, kW, kH}));

    // Duplicating again: refused, then handed back nothing, then a turned screen.
    struct Refusal {
      HRESULT hr;
      std::string text;
    };
    const Refusal refusals[] = {
        {E_ACCESSDENIED,
         "Windows is showing a secure screen -- a User Account Control prompt, or the sign-in screen -- and no "
         "application may read it."},
        {DXGI_ERROR_UNSUPPORTED,
         "Windows will not duplicate this screen. That usually means Skerrivale is running on a different graphics "
         "card from the one driving it."},
        {E_NOTIMPL, "could not start reading this screen: " + hr_text(E_NOTIMPL)},
        {S_OK, "could not start reading this screen: " + hr_text(E_FAIL)},  // success without an object
    };
    // A refused reopen must leave the source not reading, so that it can be tried again; the loop
    // does so four times on the same source.
    for (const Refusal& r : refusals) {
      output_.duplicate_answer = r.hr;
      output_.duplication = nullptr;
      auto again = s->reopen();
      ASSERT_FALSE(again) << r.text;
      EXPECT_EQ(again.error().to_string(), r.text);
      EXPECT_FALSE(s->reading());
    }
    output_.duplicate_answer = S_OK;
    // The same output now hands over the turned duplication, and the source must read the rotation
    // from that one.
    output_.duplication = &back;
    back.rotation = DXGI_MODE_ROTATION_ROTATE90;
    auto back_again = s->reopen();
    ASSERT_TRUE(back_again) << back_again.error().to_string();
    EXPECT_TRUE(s->reading());
    EXPECT_EQ(s->rotation_now(), 1);
    EXPECT_EQ(s->rotation(), 0);  // as found at set-up: the loop compares the two
    back.rotation = DXGI_MODE_ROTATION_IDENTITY;
    // Releasing and reopening takes the same duplication again, this time upright, so
    // rotation_now() has to go back from 1 to 0.
    s->release();
    ASSERT_TRUE(s->reopen());
    EXPECT_EQ(s->rotation_now(), 0);
    // The picture the loop then takes by GDI.
    EXPECT_TRUE(s->first_picture());
  }
  // Checked after the block, when the source has let go of its second duplication.
  EXPECT_EQ(back.refs, 1u);
  expect_all_released();
}

TEST_F(FakeScreen, ScalingOnWinesCardIsRefusedWithTheScalersText) {
  {
    auto s = source();
    // Goes through the capture's general entry, which must reach the source's own card_scaler and
    // pass its refusal on unchanged.
    auto scaler = capture::VideoScaler::for_source(*s, 1280, 720, 30);
    ASSERT_FALSE(scaler);
    const std::string got = scaler.error().to_string();
    EXPECT_TRUE(got == "this graphics driver has no video processor (" + hr_text(E_NOINTERFACE) + ")" ||
                got.rfind("could not make room on the graphics card for a picture (", 0) == 0 ||
                got.rfind("could not make room to read a picture back (", 0) == 0)
        << got;
  }
  expect_all_released();
}

// The real source as the loop sees it, with a scaler of the test's own in place of the
// video processor wine does not have.
class OwnScaler final : public capture::ScreenSource, public capture::CardPictureSource {
 public:
  // Owns the wrapped source, so destroying the wrapper releases the fakes too. Apart from
  // card_scaler each call is passed straight on, so the loop meets the real source's behaviour.
  explicit OwnScaler(std::unique_ptr<capture::ScreenSource> real) : real_(std::move(real)) {}
  RawRect rect() const override { return real_->rect(); }
  std::uint8_t rotation() const override { return real_->rotation(); }
  std::span<const std::uint8_t> picture() const override { return real_->picture(); }
  std::size_t stride() const override { return real_->stride(); }
  Result<void> first_picture() override { return real_->first_picture(); }
  bool reading() const override { return real_->reading(); }
  Result<capture::Acquired> acquire() override { return real_->acquire(); }
  void release() override { real_->release(); }
  std::optional<RawRect> rect_now() override { return real_->rect_now(); }
  Result<void> reopen() override { return real_->reopen(); }
  std::uint8_t rotation_now() override { return real_->rotation_now(); }
  // Ignores the frame rate and never touches the card; it hands out a zero-filled NV12 picture of
  // the size asked for.
  Result<std::unique_ptr<capture::CardScaler>> card_scaler(std::uint32_t w, std::uint32_t h, std::uint8_t) override {
    struct Zeros final : capture::CardScaler {
      std::vector<std::uint8_t> picture;
      // The span points into the scaler's own buffer, so it is valid only as long as the scaler
      // lives.
      Result<std::span<const std::uint8_t>> scale_and_read_back() override { return std::span<const std::uint8_t>(picture); }
    };
    auto z = std::make_unique<Zeros>();
    // NV12 takes one and a half bytes for each pixel: 1280 x 720 needs 1382400 bytes.
    z->picture.assign(std::size_t(w) * h * 3 / 2, 0);
    return std::unique_ptr<capture::CardScaler>(std::move(z));
  }

 private:
  std::unique_ptr<capture::ScreenSource> real_;
};

template <class F>
bool within_ten_seconds(F&& done) {
  // Sleeps at most 1000 x 10 ms. The condition is asked once more after the last sleep, so a
  // change at the very end still counts.
  for (int i = 0; i < 1000 && !done(); ++i) Sleep(10);
  return done();
}

// Runs the whole capture loop on the real source, changes the screen under it and checks the text
// it ends with. In each case the capture first sends frames, then loses its duplication and finds
// the change.
TEST_F(FakeScreen, TheLoopEndsWhenTheScreenLeavesChangesSizeOrTurnsOrItsCardResets) {
  FakeDuplication turned;
  turned.rotation = DXGI_MODE_ROTATION_ROTATE90;
  struct Case {
    const char* what;
    // Run while the capture is going; the lambdas refer to the fixture and to `turned`, both of
    // which outlive the session.
    std::function<void()> change;
    std::string text;
  };
  const Case cases[] = {
      {"taken off the desktop", [&] { output_.attached = FALSE; }, "that screen is no longer connected"},
      {"made smaller", [&] { output_.coords = {0, 0, 1280, 1024}; },
       "that screen is 1280x1024 now rather than 1920x1080, and a screen already being sent cannot change size"},
      {"turned", [&] { output_.duplication = &turned; },
       "that screen was rotated while it was being sent, and a screen already being sent cannot turn"},
      {"its card reset", [&] { card_.removed = DXGI_ERROR_DEVICE_RESET; },
       "the graphics card behind that screen was reset: " + hr_text(DXGI_ERROR_DEVICE_RESET)},
  };
  // One picture of the right size serves every case. With a present time of 1, each acquire
  // reports it as new.
  Com<IDXGIResource> frame = picture(kW, kH);
  ASSERT_TRUE(frame);
  for (const Case& c : cases) {
    // The earlier case left its change behind, so the whole screen is put back to normal before
    // the next capture starts.
    card_.removed = S_OK;
    output_.attached = TRUE;
    output_.coords = {0, 0, kW, kH};
    output_.duplicate_answer = S_OK;
    // Without a duplication to hand over, a reopen would be refused. Only the turned case sets
    // one; the others must be told from the rectangle or from the card's reset.
    output_.duplication = nullptr;
    duplication_.present = 1;
    duplication_.resource = frame.get();
    duplication_.answer = S_OK;
    std::atomic<int> sent{0};
    capture::CaptureOptions o;
    // Takes the place of open_screen in the capture, so the search, Direct3D and wine's refusal
    // are passed by.
    o.open_screen = [this](const Monitor&) -> Result<std::unique_ptr<capture::ScreenSource>> {
      return std::unique_ptr<capture::ScreenSource>(std::make_unique<OwnScaler>(source()));
    };
    o.encoders = {{"Fake", [](const capture::EncoderSettings&) -> Result<std::unique_ptr<capture::EncoderTransform>> {
                     auto t = std::make_unique<capture::testing::FakeTransform>();
                     // The fake encoder answers each input with the same key picture, so the
                     // frames sent show that the loop is running.
                     t->answer = [](const capture::testing::FakeInput&) {
                       return capture::testing::FakeTransform::Out{capture::testing::kIdr, std::nullopt};
                     };
                     return std::unique_ptr<capture::EncoderTransform>(std::move(t));
                   }}};
    auto started = capture::start_capture({Monitor{"DISPLAY1", {0, 0, kW, kH}}}, 0, {1280, 720, 30, 100},
                                          [&](const video::EncodedFrame&) { ++sent; }, std::move(o));
    ASSERT_TRUE(started) << c.what << ": " << started.error().to_string();
    std::shared_ptr<CaptureSession> session = std::move(*started);
    // Two frames show that the capture got past its start; a change made earlier could end it with
    // a different text.
    EXPECT_TRUE(within_ten_seconds([&] { return sent >= 2; })) << c.what;
    c.change();
    // Storing this atomic also publishes the plain fields changed just before it: the capture
    // thread loads the answer in AcquireNextFrame and only then looks at the output again.
    duplication_.answer = DXGI_ERROR_ACCESS_LOST;  // last: the loop reads the change after it
    EXPECT_TRUE(within_ten_seconds([&] { return session->failure_text().has_value(); })) << c.what;
    // An absent text becomes an empty string, so a timeout shows up as a plain mismatch.
    EXPECT_EQ(session->failure_text().value_or(""), c.text) << c.what;
    // Ends the capture and drops its source. The reference counts below are right only after that,
    // and the next case may then set the fakes' plain fields again.
    session.reset();
    expect_all_released();
    // `turned` is not among the fixture's fakes, so it needs a check of its own.
    EXPECT_EQ(turned.refs, 1u) << c.what;
  }
}

}  // namespace
}  // namespace sk::windows
