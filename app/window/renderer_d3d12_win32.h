#pragma once
// One window drawn with Direct3D 12 under the toolkit's Direct3D 12 back end: the
// swap chain on SDL's window, the frame's command list, the window's texture views
// (the toolkit's fonts first, then pictures and watched screens), the watched-screen
// painter and the read-back of a frame for screenshots. Windows only.

// winsock2.h before windows.h: com_win32.h brings in Asio, which needs it so.
#include <winsock2.h>
#include <windows.h>
#include <d3d12.h>
#include <dxgi1_4.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "app/ui/imgui_backend.h"
#include "app/ui/ui.h"
#include "app/window/gpu_d3d12_win32.h"
#include "app/window/screen/screen_d3d12_win32.h"
#include "core/base/error.h"
#include "platform/windows/base/com_win32.h"

struct SDL_Window;
struct ImDrawData;

namespace sk::d3d12 {

class WindowRenderer final : public ui::TextureMaker {
 public:
  // The back buffers' format: not sRGB, so the watched screen is drawn gamma-encoded.
  static constexpr DXGI_FORMAT kTargetFormat = DXGI_FORMAT_R8G8B8A8_UNORM;

  static Result<std::unique_ptr<WindowRenderer>> open(SDL_Window* sdl);
  ~WindowRenderer() override;
  WindowRenderer(const WindowRenderer&) = delete;
  WindowRenderer& operator=(const WindowRenderer&) = delete;

  // The toolkit's back end, in the window's toolkit context.
  Result<void> start_toolkit();
  void stop_toolkit();
  void new_frame();
  // The fonts changed: the back end makes its font texture again at the next frame.
  void rebuild_fonts();

  // Draws one frame at w x h pixels over the clear colour and shows it; with shot,
  // the frame's pixels as RGBA rows from the top.
  Result<void> render(ImDrawData* data, int w, int h, ui::Color clear, std::vector<std::uint8_t>* shot);

  screen_d3d12::ScreenPainter& screen() { return *screen_; }

  void* upload(int width, int height, const std::uint8_t* rgba) override;
  void release(void* texture) override;

 private:
  WindowRenderer() = default;
  Result<void> take_buffers();
  Result<void> resize(UINT w, UINT h);
  Result<void> read_back(ID3D12Resource* buffer, UINT w, UINT h);

  static constexpr UINT kBuffers = 3;
  static constexpr UINT kViews = 64;

  Gpu* gpu_ = nullptr;
  HWND hwnd_ = nullptr;
  windows::Com<IDXGISwapChain3> swap_;
  UINT width_ = 0, height_ = 0;
  windows::Com<ID3D12DescriptorHeap> targets_;
  UINT target_step_ = 0;
  windows::Com<ID3D12Resource> buffers_[kBuffers];
  windows::Com<ID3D12CommandAllocator> allocator_;
  windows::Com<ID3D12GraphicsCommandList> list_;
  windows::Com<ID3D12Resource> readback_;
  UINT64 readback_size_ = 0;
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT readback_layout_{};
  screen_d3d12::Descriptors views_;
  std::unique_ptr<screen_d3d12::ScreenPainter> screen_;
  bool toolkit_ = false;
  struct Picture {
    windows::Com<ID3D12Resource> texture;
    UINT view = 0;
  };
  std::map<std::uint64_t, Picture> pictures_;  // by the view's address on the card
};

}  // namespace sk::d3d12
