#pragma once
// Watched screens drawn with Direct3D 12: a picture in memory goes into a luma and
// a chroma texture (uploaded only when its serial changes, made again only for a
// new size); a picture the decoder left on the card is opened from its handle once
// per slot; one quad converts BT.709 limited range to RGB on the card. Windows only.

// winsock2.h before windows.h: com_win32.h brings in Asio, which needs it so.
#include <winsock2.h>
#include <windows.h>
#include <d3d12.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/ui/imgui_backend.h"
#include "core/base/error.h"
#include "core/video/coding.h"
#include "platform/windows/base/com_win32.h"

struct ImDrawCmd;

namespace sk::screen_d3d12 {

// The shader of the watched screen: "vs_main", "fs_gamma" and "fs_linear".
extern const std::string_view kShader;

// Whether a render target format is an sRGB one (the pipeline then linearises).
bool is_srgb(DXGI_FORMAT format);

// A window's shader-visible heap of texture views, handed out in runs.
class Descriptors {
 public:
  Result<void> make(ID3D12Device* device, UINT count);
  ID3D12DescriptorHeap* heap() const { return heap_.get(); }
  // The first of n free neighbours, or none when the heap is full.
  std::optional<UINT> take(UINT n);
  void give_back(UINT first, UINT n);
  D3D12_CPU_DESCRIPTOR_HANDLE cpu(UINT i) const;
  D3D12_GPU_DESCRIPTOR_HANDLE gpu(UINT i) const;

 private:
  windows::Com<ID3D12DescriptorHeap> heap_;
  UINT step_ = 0;
  std::vector<bool> used_;
};

// What the tests read of the drawing.
struct Counters {
  std::uint64_t uploads = 0;     // memory pictures written to the textures
  std::uint64_t made = 0;        // memory texture pairs made
  std::uint64_t opened = 0;      // shared textures opened
  std::uint64_t cache_flushes = 0;  // shared caches emptied for another decoder
  std::size_t cached = 0;        // shared textures held now
  bool linear = false;           // the pipeline linearises its output
};

// One window's painter and its resources (the callback resources of the window).
class ScreenPainter final : public ui::ScreenPainter {
 public:
  ScreenPainter(ID3D12Device* device, Descriptors& heap, DXGI_FORMAT target);
  ~ScreenPainter() override;
  bool ready() const override { return !failed_; }
  void paint(ImDrawList* list, ui::Rect r, std::shared_ptr<const video::DecodedPicture> picture,
             std::uint64_t serial) override;
  // Before each frame: the last frame's paints have been drawn and the card is done with them.
  void begin_frame() { paints_.clear(); }
  // Before the render pass: the uploads and openings this frame's paints need,
  // recorded on the frame's list.
  void prepare(ID3D12GraphicsCommandList* list);
  // The list the paint callbacks draw on while the toolkit renders.
  void set_drawing_list(ID3D12GraphicsCommandList* list) { drawing_ = list; }
  const Counters& counters() const { return counters_; }

  struct Paint {
    ScreenPainter* painter = nullptr;
    std::shared_ptr<const video::DecodedPicture> picture;
    std::uint64_t serial = 0;
    ui::Rect rect;
    std::optional<D3D12_GPU_DESCRIPTOR_HANDLE> planes;  // chosen by prepare; none: not drawn
  };
  void draw(const Paint& p, const ImDrawCmd& cmd);

 private:
  struct Plane {
    windows::Com<ID3D12Resource> texture;
    D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COPY_DEST;
  };
  struct MemoryTextures {
    Plane luma, chroma;
    UINT views = 0;  // two neighbouring views: luma, chroma
    std::uint32_t width = 0, height = 0;
    std::optional<std::uint64_t> uploaded;
  };
  struct Opened {
    windows::Com<ID3D12Resource> texture;
    UINT views = 0;
  };

  Result<void> make_pipeline();
  Result<void> make_memory_textures(std::uint32_t w, std::uint32_t h);
  Result<void> upload(ID3D12GraphicsCommandList* list, const video::DecodedPicture& picture, std::uint32_t w,
                      std::uint32_t h);
  std::optional<D3D12_GPU_DESCRIPTOR_HANDLE> prepare_memory(ID3D12GraphicsCommandList* list, const Paint& p);
  std::optional<D3D12_GPU_DESCRIPTOR_HANDLE> prepare_shared(const Paint& p, const video::SharedPicture& s);
  void drop_memory_textures();
  void drop_cache();
  void fail(const Error& e);

  windows::Com<ID3D12Device> device_;
  Descriptors* heap_;
  DXGI_FORMAT target_;
  bool set_up_ = false;
  bool failed_ = false;
  windows::Com<ID3D12RootSignature> root_;
  windows::Com<ID3D12PipelineState> pipeline_;
  std::optional<MemoryTextures> memory_;
  windows::Com<ID3D12Resource> staging_;  // the upload heap the planes go through
  std::uint64_t staging_size_ = 0;
  std::optional<std::uint64_t> cache_generation_;
  std::map<std::uint8_t, Opened> cache_;
  std::optional<std::uint64_t> failed_serial_;  // the shared picture that would not open
  std::vector<std::uint8_t> interleaved_;
  std::vector<std::unique_ptr<Paint>> paints_;
  ID3D12GraphicsCommandList* drawing_ = nullptr;
  Counters counters_;
};

// What a draw command paints, for telling frames apart: the picture's serial and
// rectangle for ours, 0 for anything else.
std::uint64_t paint_key(const ImDrawCmd& cmd);

}  // namespace sk::screen_d3d12
