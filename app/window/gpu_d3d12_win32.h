#pragma once
// Direct3D 12 beneath the window: the adapter the renderer is chosen on, the one
// device and queue every window draws with, the shader compiler (loaded from
// d3dcompiler_47.dll at run time, so a system without it still starts with
// OpenGL), and the once-per-process check of whether decoded pictures can stay on
// the card. Windows only.

// winsock2.h before windows.h: com_win32.h brings in Asio, which needs it so.
#include <winsock2.h>
#include <windows.h>
#include <d3d12.h>
#include <d3dcompiler.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "platform/windows/base/com_win32.h"

namespace sk::d3d12 {

inline constexpr std::string_view kGpuTarget = "skerrivale::screen_gpu";

// The name of the adapter the window would draw on, or why there is none: no
// adapter that takes Direct3D 12, no shader compiler, or a card that draws a
// sampled test picture wrong. The answer is kept for the process.
Result<std::string> probe_adapter();

// D3DCompile from d3dcompiler_47.dll, looked up once per process.
Result<pD3DCompile> shader_compiler();

// HLSL to byte code for one entry point.
Result<windows::Com<ID3DBlob>> compile(std::string_view source, const char* entry, const char* target);

struct Gpu {
  windows::Com<ID3D12Device> device;
  windows::Com<ID3D12CommandQueue> queue;
  windows::Com<ID3D12Fence> fence;
  HANDLE done = nullptr;  // the fence's event
  std::uint64_t submitted = 0;
  // Returns once the card has finished everything given to the queue so far.
  Result<void> wait_idle();
};

// The process's device on the adapter of probe_adapter, made on first use and
// kept until the process ends (windows come and go; the device stays).
Result<Gpu*> gpu();

// Draws one sampled pixel of a known colour and reads it back: fails when the
// card does not do what every window frame needs (fonts are textures).
Result<void> samples_textures(Gpu& g);

// Whether the device can sample NV12 textures.
bool samples_nv12(ID3D12Device* device);

// The graphics card check, at the first frame a window draws with Direct3D 12 (later
// calls do nothing): publishes the adapter for decoders to share pictures on, or 0.
void check_card(ID3D12Device* device);

// The small pieces every Direct3D 12 drawing of the window is built from.

void transition(ID3D12GraphicsCommandList* list, ID3D12Resource* r, D3D12_RESOURCE_STATES from,
                D3D12_RESOURCE_STATES to);
D3D12_RESOURCE_DESC buffer_desc(UINT64 size);
D3D12_RESOURCE_DESC texture_desc(UINT64 width, UINT height, DXGI_FORMAT format,
                                 D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_NONE);
// A resource with a heap of its own; what says what could not be made.
Result<windows::Com<ID3D12Resource>> committed(ID3D12Device* device, D3D12_HEAP_TYPE type, const D3D12_RESOURCE_DESC& d,
                                               D3D12_RESOURCE_STATES state, std::string_view what);
// Serialises and makes a root signature; the two texts say which step failed.
Result<windows::Com<ID3D12RootSignature>> root_signature(ID3D12Device* device, const D3D12_ROOT_SIGNATURE_DESC& d,
                                                         std::string_view not_described, std::string_view not_made);
// A pipeline that draws an unblended, unculled quad strip into one target.
D3D12_GRAPHICS_PIPELINE_STATE_DESC quad_pipeline(ID3D12RootSignature* root, ID3DBlob* vs, ID3DBlob* ps,
                                                 DXGI_FORMAT target);
void copy_to_texture(ID3D12GraphicsCommandList* list, ID3D12Resource* texture, ID3D12Resource* buffer,
                     const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& at);
void copy_to_buffer(ID3D12GraphicsCommandList* list, ID3D12Resource* buffer,
                    const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& at, ID3D12Resource* texture,
                    const D3D12_BOX* box = nullptr);
// A view of one plane of a 2D texture.
void texture_view(ID3D12Device* device, ID3D12Resource* r, DXGI_FORMAT format, UINT plane,
                  D3D12_CPU_DESCRIPTOR_HANDLE at);

// Tests start each case with the check not done yet.
namespace testing {
void forget_card_check();
}

}  // namespace sk::d3d12
