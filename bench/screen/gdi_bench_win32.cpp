// The GDI copy of a 1920x1080 screen on Windows (under wine: inside a 1920x1080 virtual
// desktop, testing/with_desktop.sh), per frame in milliseconds, median and 99th
// percentile, rounds taken in turn:
//   step         gdi_capture into a BGRA texture, as the capture does it
//   calls alone  the same Windows calls in the same order, without our code between them
//   BitBlt alone the copy itself, into a DIB section kept for the run
//   opaque       our alpha pass over one picture
// and what our code adds to the calls: the median of each round's difference between the
// step and the calls alone, in per cent of the calls' median (pairs taken side by side, so
// that a busy machine weighs on both alike).
#include <winsock2.h>  // before windows.h, as asio needs
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/windows/screens/capture_win32.h"

namespace {

using namespace sk;
using Steady = std::chrono::steady_clock;
constexpr int W = 1920, H = 1080, kFrames = 240;

double ms_since(Steady::time_point t) { return std::chrono::duration<double, std::milli>(Steady::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void report(const char* what, std::vector<double> v) {
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  const double p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  std::printf("%-34s median %7.3f ms   p99 %7.3f ms   (%zu frames)\n", what, v[v.size() / 2], p99, v.size());
}

int die(const char* why) {
  std::fprintf(stderr, "screen_gdi_bench: %s\n", why);
  return 1;
}

LRESULT CALLBACK paint(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_PAINT) return DefWindowProcW(w, msg, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  for (int i = 0; i < 8; ++i) {
    HBRUSH b = CreateSolidBrush(RGB(30 * i, 255 - 30 * i, (i * 70) & 255));
    const RECT r{i * W / 8, 0, (i + 1) * W / 8, H};
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  EndPaint(w, &ps);
  return 0;
}

BITMAPINFO top_down() {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = W;
  info.bmiHeader.biHeight = -H;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

}  // namespace

int main() {
  if (GetSystemMetrics(SM_CXSCREEN) != W || GetSystemMetrics(SM_CYSCREEN) != H)
    return die("the screen is not 1920x1080 (under wine, run it on a virtual desktop of that size)");
  WNDCLASSW wc{};
  wc.lpfnWndProc = paint;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"SkerrivaleBenchBars";
  RegisterClassW(&wc);
  HWND bars = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"bars", WS_POPUP | WS_VISIBLE, 0, 0, W, H, nullptr,
                              nullptr, wc.hInstance, nullptr);
  if (!bars) return die("no window");
  UpdateWindow(bars);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);

  windows::Com<ID3D11Device> device;
  windows::Com<ID3D11DeviceContext> context;
  if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr,
                               0, D3D11_SDK_VERSION, device.put(), nullptr, context.put())))
    return die("no Direct3D 11 device");
  auto tex = windows::card_texture(device.get(), W, H, DXGI_FORMAT_B8G8R8A8_UNORM);
  if (!tex) return die("no texture");
  const windows::GdiTarget target{{0, 0, W, H}, 0, W, context.get(), tex->get()};
  const BITMAPINFO info = top_down();

  const auto calls_alone = [&] {
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(mem, 0, 0, W, H, screen, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    GdiFlush();
    context->UpdateSubresource(tex->get(), 0, nullptr, bits, W * 4, 0);
    DeleteObject(dib);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
  };

  // A DIB kept for the run, for the copy alone and for the alpha pass.
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  void* kept_bits = nullptr;
  HBITMAP kept = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &kept_bits, nullptr, 0);
  if (!kept || !kept_bits) return die("no DIB section");
  HGDIOBJ old = SelectObject(mem, kept);

  for (int i = 0; i < 5; ++i) {  // warm up both roads
    (void)windows::gdi_capture(target);
    calls_alone();
  }
  std::vector<double> step, calls, blt, opaque, added;
  for (int i = 0; i < kFrames; ++i) {
    auto t = Steady::now();
    if (auto r = windows::gdi_capture(target); !r) return die(r.error().to_string().c_str());
    step.push_back(ms_since(t));
    t = Steady::now();
    calls_alone();
    calls.push_back(ms_since(t));
    added.push_back(step.back() - calls.back());
    t = Steady::now();
    BitBlt(mem, 0, 0, W, H, screen, 0, 0, SRCCOPY);
    GdiFlush();
    blt.push_back(ms_since(t));
    t = Steady::now();
    windows::make_opaque({static_cast<std::uint8_t*>(kept_bits), std::size_t(W) * H * 4});
    opaque.push_back(ms_since(t));
  }
  SelectObject(mem, old);
  DeleteObject(kept);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  DestroyWindow(bars);

  report("GDI copy step (gdi_capture)", step);
  report("the same calls alone", calls);
  report("BitBlt alone", blt);
  report("alpha pass alone", opaque);
  std::printf("%-34s %+7.3f ms, %+6.2f %% of the calls alone\n", "our code adds", median(added),
              median(added) / median(calls) * 100);
  return 0;
}
