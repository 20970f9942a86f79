// The GDI copy of a screen: the first picture after set-up and after the screen comes
// back, before the duplication hands one over.

#include <span>
#include <vector>

#include "platform/windows/screens/capture_win32.h"

namespace sk::windows {
namespace {

HRESULT last_error_hr() {
  const DWORD code = GetLastError();
  return code == 0 ? E_FAIL : HRESULT_FROM_WIN32(code);
}

// The DCs and the DIB of one copy, released on every way out.
struct GdiObjects {
  HDC screen = nullptr, memory = nullptr;
  HBITMAP dib = nullptr;
  ~GdiObjects() {
    if (dib) DeleteObject(dib);
    if (memory) DeleteDC(memory);
    if (screen) ReleaseDC(nullptr, screen);
  }
};

}  // namespace

Result<void> gdi_capture(const GdiTarget& t) {
  const std::int32_t w = t.screen.w, h = t.screen.h;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;  // rows top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;

  GdiObjects g;
  g.screen = GetDC(nullptr);
  if (!g.screen) return Error("Windows would not hand over a picture of the screen");
  g.memory = CreateCompatibleDC(g.screen);
  if (!g.memory) return Error("Windows would not make room for a picture of the screen");
  void* bits = nullptr;
  g.dib = CreateDIBSection(g.screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!g.dib) return Error::format("could not make room for a picture: {}", hr_text(last_error_hr()));
  if (!bits) return Error("Windows returned a picture with nothing in it");

  const HGDIOBJ previous = SelectObject(g.memory, g.dib);
  const BOOL copied = BitBlt(g.memory, 0, 0, w, h, g.screen, t.screen.x, t.screen.y, SRCCOPY);
  const HRESULT copy_failure = copied ? S_OK : last_error_hr();
  SelectObject(g.memory, previous);
  if (!copied) return hr_error("could not copy the screen", copy_failure);
  GdiFlush();  // the DIB's memory is read below

  const std::span<std::uint8_t> pixels(static_cast<std::uint8_t*>(bits), std::size_t(w) * std::size_t(h) * 4);
  make_opaque(pixels);
  if (t.rotation != 0) {
    const std::vector<std::uint8_t> turned = capture::turn_picture(t.rotation, pixels, std::uint32_t(w), std::uint32_t(h));
    t.context->UpdateSubresource(t.texture, 0, nullptr, turned.data(), t.texture_width * 4, 0);
  } else {
    t.context->UpdateSubresource(t.texture, 0, nullptr, pixels.data(), std::uint32_t(w) * 4, 0);
  }
  return {};
}

}  // namespace sk::windows
