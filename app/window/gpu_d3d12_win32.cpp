#include "app/window/gpu_d3d12_win32.h"

#include <dxgi1_6.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/base/log.h"
#include "core/video/shared_picture.h"
#include "platform/windows/base/win32_text.h"

namespace sk::d3d12 {

namespace {

struct Adapter {
  windows::Com<IDXGIAdapter1> adapter;
  std::string name;
};

// The first adapter, by the system's high-performance order where it has one,
// on which a Direct3D 12 device can be made.
Result<Adapter> pick_adapter() {
  windows::Com<IDXGIFactory1> factory;
  HRESULT hr = CreateDXGIFactory1(__uuidof(IDXGIFactory1), factory.put_void());
  hr = windows::no_object_is_failure(hr, factory.get());
  if (FAILED(hr)) return windows::hr_error("could not ask Windows about its graphics", hr);
  windows::Com<IDXGIFactory6> by_preference;
  (void)factory.query(by_preference);
  HRESULT last = DXGI_ERROR_NOT_FOUND;
  for (UINT i = 0;; ++i) {
    Adapter a;
    hr = by_preference ? by_preference->EnumAdapterByGpuPreference(i, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE,
                                                                    __uuidof(IDXGIAdapter1), a.adapter.put_void())
                       : factory->EnumAdapters1(i, a.adapter.put());
    if (hr == DXGI_ERROR_NOT_FOUND) break;
    hr = windows::no_object_is_failure(hr, a.adapter.get());
    if (FAILED(hr)) return windows::hr_error("could not list the graphics cards", hr);
    // Without a device pointer the call only says whether one could be made.
    HRESULT can = D3D12CreateDevice(a.adapter.get(), D3D_FEATURE_LEVEL_11_0, __uuidof(ID3D12Device), nullptr);
    if (FAILED(can)) {
      last = can;
      continue;
    }
    DXGI_ADAPTER_DESC1 desc{};
    if (SUCCEEDED(a.adapter->GetDesc1(&desc))) a.name = windows::utf8_of(desc.Description);
    if (a.name.empty()) a.name = "an unnamed graphics card";
    return a;
  }
  if (last == DXGI_ERROR_NOT_FOUND) return Error("this computer has no graphics card");
  return windows::hr_error("no graphics card here takes Direct3D 12", last);
}

std::mutex g_compiler_mu;

}  // namespace

Result<pD3DCompile> shader_compiler() {
  std::lock_guard lock(g_compiler_mu);
  static pD3DCompile compile_fn = nullptr;
  static std::optional<Error> failed;
  if (compile_fn) return compile_fn;
  if (failed) return *failed;
  // Kept loaded for the process: the window's shaders may be made again at any frame.
  HMODULE dll = LoadLibraryW(L"d3dcompiler_47.dll");
  if (!dll) {
    failed = windows::last_error("the shader compiler d3dcompiler_47.dll could not be loaded");
    return *failed;
  }
  compile_fn = reinterpret_cast<pD3DCompile>(reinterpret_cast<void*>(GetProcAddress(dll, "D3DCompile")));
  if (!compile_fn) {
    failed = windows::last_error("d3dcompiler_47.dll has no D3DCompile");
    return *failed;
  }
  return compile_fn;
}

Result<windows::Com<ID3DBlob>> compile(std::string_view source, const char* entry, const char* target) {
  auto fn = shader_compiler();
  if (!fn) return fn.error();
  windows::Com<ID3DBlob> code, messages;
  HRESULT hr = (*fn)(source.data(), source.size(), nullptr, nullptr, nullptr, entry, target,
                     D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, code.put(), messages.put());
  hr = windows::no_object_is_failure(hr, code.get());
  if (FAILED(hr)) {
    Error e = windows::hr_error(fmt::format("the shader {} did not compile", entry), hr);
    if (!messages || messages->GetBufferSize() == 0) return e;
    std::string said(static_cast<const char*>(messages->GetBufferPointer()), messages->GetBufferSize());
    while (!said.empty() && (said.back() == '\0' || said.back() == '\n' || said.back() == '\r')) said.pop_back();
    return Error(e.to_string(), Error(said));
  }
  return code;
}

Result<std::string> probe_adapter() {
  auto a = pick_adapter();
  if (!a) return a.error();
  // A window that cannot make its shaders cannot draw with Direct3D 12 at all.
  if (auto c = shader_compiler(); !c) return c.error();
  // Nor can one whose card does not sample textures: every glyph is one.
  static std::optional<Error> cannot;
  static bool tried = false;
  if (!tried) {
    tried = true;
    auto g = gpu();
    if (!g) cannot = g.error();
    else if (auto st = samples_textures(**g); !st) cannot = st.error();
  }
  if (cannot) return *cannot;
  return a->name;
}

namespace {

constexpr std::string_view kTestShader = R"(Texture2D<float4> picture : register(t0);
SamplerState near : register(s0);

float4 vs_main(uint i : SV_VertexID) : SV_Position {
  float2 c = float2(float(i % 2), float(i / 2));
  return float4(2.0 * c.x - 1.0, 2.0 * c.y - 1.0, 0.0, 1.0);
}

float4 fs_main(float4 at : SV_Position) : SV_Target {
  return picture.Sample(near, float2(0.5, 0.5));
}
)";

constexpr std::string_view kNoTestPicture = "could not make a test picture on the graphics card";

}  // namespace

void transition(ID3D12GraphicsCommandList* list, ID3D12Resource* r, D3D12_RESOURCE_STATES from,
                D3D12_RESOURCE_STATES to) {
  D3D12_RESOURCE_BARRIER b{};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition.pResource = r;
  b.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  b.Transition.StateBefore = from;
  b.Transition.StateAfter = to;
  list->ResourceBarrier(1, &b);
}

D3D12_RESOURCE_DESC buffer_desc(UINT64 size) {
  D3D12_RESOURCE_DESC d{};
  d.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  d.Width = size;
  d.Height = 1;
  d.DepthOrArraySize = 1;
  d.MipLevels = 1;
  d.SampleDesc.Count = 1;
  d.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  return d;
}

D3D12_RESOURCE_DESC texture_desc(UINT64 width, UINT height, DXGI_FORMAT format, D3D12_RESOURCE_FLAGS flags) {
  D3D12_RESOURCE_DESC d{};
  d.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  d.Width = width;
  d.Height = height;
  d.DepthOrArraySize = 1;
  d.MipLevels = 1;
  d.Format = format;
  d.SampleDesc.Count = 1;
  d.Flags = flags;
  return d;
}

Result<windows::Com<ID3D12Resource>> committed(ID3D12Device* device, D3D12_HEAP_TYPE type, const D3D12_RESOURCE_DESC& d,
                                               D3D12_RESOURCE_STATES state, std::string_view what) {
  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = type;
  windows::Com<ID3D12Resource> r;
  HRESULT hr = device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &d, state, nullptr,
                                               __uuidof(ID3D12Resource), r.put_void());
  hr = windows::no_object_is_failure(hr, r.get());
  if (FAILED(hr)) return windows::hr_error(what, hr);
  return r;
}

Result<windows::Com<ID3D12RootSignature>> root_signature(ID3D12Device* device, const D3D12_ROOT_SIGNATURE_DESC& d,
                                                         std::string_view not_described, std::string_view not_made) {
  windows::Com<ID3DBlob> blob, messages;
  HRESULT hr = D3D12SerializeRootSignature(&d, D3D_ROOT_SIGNATURE_VERSION_1, blob.put(), messages.put());
  hr = windows::no_object_is_failure(hr, blob.get());
  if (FAILED(hr)) return windows::hr_error(not_described, hr);
  windows::Com<ID3D12RootSignature> root;
  hr = device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), __uuidof(ID3D12RootSignature),
                                   root.put_void());
  hr = windows::no_object_is_failure(hr, root.get());
  if (FAILED(hr)) return windows::hr_error(not_made, hr);
  return root;
}

D3D12_GRAPHICS_PIPELINE_STATE_DESC quad_pipeline(ID3D12RootSignature* root, ID3DBlob* vs, ID3DBlob* ps,
                                                 DXGI_FORMAT target) {
  D3D12_GRAPHICS_PIPELINE_STATE_DESC p{};
  p.pRootSignature = root;
  p.VS = {vs->GetBufferPointer(), vs->GetBufferSize()};
  p.PS = {ps->GetBufferPointer(), ps->GetBufferSize()};
  D3D12_RENDER_TARGET_BLEND_DESC& blend = p.BlendState.RenderTarget[0];
  blend.BlendEnable = FALSE;
  blend.LogicOp = D3D12_LOGIC_OP_NOOP;
  blend.SrcBlend = D3D12_BLEND_ONE;
  blend.DestBlend = D3D12_BLEND_ZERO;
  blend.BlendOp = D3D12_BLEND_OP_ADD;
  blend.SrcBlendAlpha = D3D12_BLEND_ONE;
  blend.DestBlendAlpha = D3D12_BLEND_ZERO;
  blend.BlendOpAlpha = D3D12_BLEND_OP_ADD;
  blend.RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
  p.SampleMask = UINT_MAX;
  p.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  p.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  p.RasterizerState.FrontCounterClockwise = TRUE;
  p.RasterizerState.DepthClipEnable = TRUE;
  p.DepthStencilState.DepthEnable = FALSE;
  p.DepthStencilState.StencilEnable = FALSE;
  p.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  p.NumRenderTargets = 1;
  p.RTVFormats[0] = target;
  p.SampleDesc.Count = 1;
  return p;
}

namespace {

D3D12_TEXTURE_COPY_LOCATION placed(ID3D12Resource* buffer, const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& at) {
  D3D12_TEXTURE_COPY_LOCATION l{};
  l.pResource = buffer;
  l.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  l.PlacedFootprint = at;
  return l;
}

D3D12_TEXTURE_COPY_LOCATION first_subresource(ID3D12Resource* texture) {
  D3D12_TEXTURE_COPY_LOCATION l{};
  l.pResource = texture;
  l.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  l.SubresourceIndex = 0;
  return l;
}

}  // namespace

void copy_to_texture(ID3D12GraphicsCommandList* list, ID3D12Resource* texture, ID3D12Resource* buffer,
                     const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& at) {
  const D3D12_TEXTURE_COPY_LOCATION to = first_subresource(texture), from = placed(buffer, at);
  list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
}

void copy_to_buffer(ID3D12GraphicsCommandList* list, ID3D12Resource* buffer,
                    const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& at, ID3D12Resource* texture, const D3D12_BOX* box) {
  const D3D12_TEXTURE_COPY_LOCATION to = placed(buffer, at), from = first_subresource(texture);
  list->CopyTextureRegion(&to, 0, 0, 0, &from, box);
}

void texture_view(ID3D12Device* device, ID3D12Resource* r, DXGI_FORMAT format, UINT plane,
                  D3D12_CPU_DESCRIPTOR_HANDLE at) {
  D3D12_SHADER_RESOURCE_VIEW_DESC v{};
  v.Format = format;
  v.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  v.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  v.Texture2D.MipLevels = 1;
  v.Texture2D.PlaneSlice = plane;
  device->CreateShaderResourceView(r, &v, at);
}

// One pixel of a known colour, sampled through a descriptor table into a one-pixel
// target and read back: what every frame of the window needs of the card.
Result<void> samples_textures(Gpu& g) {
  ID3D12Device* device = g.device.get();
  const std::uint8_t colour[4] = {10, 200, 60, 255};
  auto picture = committed(device, D3D12_HEAP_TYPE_DEFAULT, texture_desc(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM),
                           D3D12_RESOURCE_STATE_COPY_DEST, kNoTestPicture);
  if (!picture) return picture.error();
  auto target = committed(device, D3D12_HEAP_TYPE_DEFAULT,
                          texture_desc(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET),
                          D3D12_RESOURCE_STATE_RENDER_TARGET, kNoTestPicture);
  if (!target) return target.error();
  auto upload = committed(device, D3D12_HEAP_TYPE_UPLOAD, buffer_desc(D3D12_TEXTURE_DATA_PITCH_ALIGNMENT),
                          D3D12_RESOURCE_STATE_GENERIC_READ, kNoTestPicture);
  if (!upload) return upload.error();
  auto readback = committed(device, D3D12_HEAP_TYPE_READBACK, buffer_desc(D3D12_TEXTURE_DATA_PITCH_ALIGNMENT),
                            D3D12_RESOURCE_STATE_COPY_DEST, kNoTestPicture);
  if (!readback) return readback.error();
  void* mapped = nullptr;
  HRESULT hr = (*upload)->Map(0, nullptr, &mapped);
  if (FAILED(hr) || !mapped) return windows::hr_error("could not write a test picture", FAILED(hr) ? hr : E_POINTER);
  std::memcpy(mapped, colour, sizeof colour);
  (*upload)->Unmap(0, nullptr);

  windows::Com<ID3D12DescriptorHeap> views, targets;
  D3D12_DESCRIPTOR_HEAP_DESC vd{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  hr = device->CreateDescriptorHeap(&vd, __uuidof(ID3D12DescriptorHeap), views.put_void());
  hr = windows::no_object_is_failure(hr, views.get());
  if (FAILED(hr)) return windows::hr_error("could not make room for a test picture's view", hr);
  D3D12_DESCRIPTOR_HEAP_DESC td{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  hr = device->CreateDescriptorHeap(&td, __uuidof(ID3D12DescriptorHeap), targets.put_void());
  hr = windows::no_object_is_failure(hr, targets.get());
  if (FAILED(hr)) return windows::hr_error("could not make room for a test target", hr);
  device->CreateShaderResourceView(picture->get(), nullptr, views->GetCPUDescriptorHandleForHeapStart());
  device->CreateRenderTargetView(target->get(), nullptr, targets->GetCPUDescriptorHandleForHeapStart());

  D3D12_DESCRIPTOR_RANGE range{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, 0};
  D3D12_ROOT_PARAMETER param{};
  param.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  param.DescriptorTable = {1, &range};
  param.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  D3D12_STATIC_SAMPLER_DESC sampler{};
  sampler.Filter = D3D12_FILTER_MIN_MAG_MIP_POINT;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  sampler.MaxAnisotropy = 1;
  sampler.MaxLOD = D3D12_FLOAT32_MAX;
  sampler.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  D3D12_ROOT_SIGNATURE_DESC rs{1, &param, 1, &sampler, D3D12_ROOT_SIGNATURE_FLAG_NONE};
  auto root = root_signature(device, rs, "could not describe a test drawing to the card",
                             "could not describe a test drawing to the card");
  if (!root) return root.error();
  auto vs = compile(kTestShader, "vs_main", "vs_5_0");
  if (!vs) return vs.error();
  auto fs = compile(kTestShader, "fs_main", "ps_5_0");
  if (!fs) return fs.error();
  const D3D12_GRAPHICS_PIPELINE_STATE_DESC p =
      quad_pipeline(root->get(), vs->get(), fs->get(), DXGI_FORMAT_R8G8B8A8_UNORM);
  windows::Com<ID3D12PipelineState> pipeline;
  hr = device->CreateGraphicsPipelineState(&p, __uuidof(ID3D12PipelineState), pipeline.put_void());
  hr = windows::no_object_is_failure(hr, pipeline.get());
  if (FAILED(hr)) return windows::hr_error("could not make a test drawing on the card", hr);

  windows::Com<ID3D12CommandAllocator> alloc;
  hr = device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, __uuidof(ID3D12CommandAllocator),
                                      alloc.put_void());
  hr = windows::no_object_is_failure(hr, alloc.get());
  if (FAILED(hr)) return windows::hr_error("could not make a command allocator", hr);
  windows::Com<ID3D12GraphicsCommandList> list;
  hr = device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, alloc.get(), pipeline.get(),
                                 __uuidof(ID3D12GraphicsCommandList), list.put_void());
  hr = windows::no_object_is_failure(hr, list.get());
  if (FAILED(hr)) return windows::hr_error("could not make a command list", hr);

  const D3D12_PLACED_SUBRESOURCE_FOOTPRINT pixel{
      0, {DXGI_FORMAT_R8G8B8A8_UNORM, 1, 1, 1, D3D12_TEXTURE_DATA_PITCH_ALIGNMENT}};
  copy_to_texture(list.get(), picture->get(), upload->get(), pixel);
  transition(list.get(), picture->get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  D3D12_CPU_DESCRIPTOR_HANDLE rtv = targets->GetCPUDescriptorHandleForHeapStart();
  const float black[4] = {0, 0, 0, 0};
  list->ClearRenderTargetView(rtv, black, 0, nullptr);
  list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  ID3D12DescriptorHeap* heaps[] = {views.get()};
  list->SetDescriptorHeaps(1, heaps);
  list->SetGraphicsRootSignature(root->get());
  list->SetGraphicsRootDescriptorTable(0, views->GetGPUDescriptorHandleForHeapStart());
  D3D12_VIEWPORT vp{0, 0, 1, 1, 0, 1};
  D3D12_RECT clip{0, 0, 1, 1};
  list->RSSetViewports(1, &vp);
  list->RSSetScissorRects(1, &clip);
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  list->DrawInstanced(4, 1, 0, 0);
  transition(list.get(), target->get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
  copy_to_buffer(list.get(), readback->get(), pixel, target->get());
  hr = list->Close();
  if (FAILED(hr)) return windows::hr_error("could not record a test drawing", hr);
  ID3D12CommandList* lists[] = {list.get()};
  g.queue->ExecuteCommandLists(1, lists);
  if (auto st = g.wait_idle(); !st) return st;
  mapped = nullptr;
  hr = (*readback)->Map(0, nullptr, &mapped);
  if (FAILED(hr) || !mapped) return windows::hr_error("could not read a test drawing back", FAILED(hr) ? hr : E_POINTER);
  std::uint8_t seen[4];
  std::memcpy(seen, mapped, sizeof seen);
  D3D12_RANGE none{0, 0};
  (*readback)->Unmap(0, &none);
  for (int i = 0; i < 4; ++i)
    if (std::abs(int(seen[i]) - int(colour[i])) > 2)
      return Error(fmt::format("the graphics card drew a sampled test picture as ({}, {}, {}, {}) rather than "
                               "({}, {}, {}, {})",
                               seen[0], seen[1], seen[2], seen[3], colour[0], colour[1], colour[2], colour[3]));
  return {};
}

Result<void> Gpu::wait_idle() {
  const std::uint64_t value = ++submitted;
  HRESULT hr = queue->Signal(fence.get(), value);
  if (FAILED(hr)) return windows::hr_error("the graphics card would not take a fence", hr);
  if (fence->GetCompletedValue() >= value) return {};
  hr = fence->SetEventOnCompletion(value, done);
  if (FAILED(hr)) return windows::hr_error("the graphics card would not say when it is done", hr);
  WaitForSingleObject(done, INFINITE);
  return {};
}

Result<Gpu*> gpu() {
  static std::mutex mu;
  static Gpu* made = nullptr;
  std::lock_guard lock(mu);
  if (made) return made;
  auto a = pick_adapter();
  if (!a) return a.error();
  auto g = std::make_unique<Gpu>();
  HRESULT hr = D3D12CreateDevice(a->adapter.get(), D3D_FEATURE_LEVEL_11_0, __uuidof(ID3D12Device),
                                 g->device.put_void());
  hr = windows::no_object_is_failure(hr, g->device.get());
  if (FAILED(hr)) return windows::hr_error("could not open Direct3D 12 on the graphics card", hr);
  D3D12_COMMAND_QUEUE_DESC q{};
  q.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
  hr = g->device->CreateCommandQueue(&q, __uuidof(ID3D12CommandQueue), g->queue.put_void());
  hr = windows::no_object_is_failure(hr, g->queue.get());
  if (FAILED(hr)) return windows::hr_error("could not make a queue on the graphics card", hr);
  hr = g->device->CreateFence(0, D3D12_FENCE_FLAG_NONE, __uuidof(ID3D12Fence), g->fence.put_void());
  hr = windows::no_object_is_failure(hr, g->fence.get());
  if (FAILED(hr)) return windows::hr_error("could not make a fence on the graphics card", hr);
  g->done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!g->done) return windows::last_error("could not make an event for the graphics card");
  made = g.release();
  return made;
}

bool samples_nv12(ID3D12Device* device) {
  D3D12_FEATURE_DATA_FORMAT_SUPPORT f{};
  f.Format = DXGI_FORMAT_NV12;
  if (FAILED(device->CheckFeatureSupport(D3D12_FEATURE_FORMAT_SUPPORT, &f, sizeof f))) return false;
  return (f.Support1 & D3D12_FORMAT_SUPPORT1_TEXTURE2D) && (f.Support1 & D3D12_FORMAT_SUPPORT1_SHADER_SAMPLE);
}

namespace {
std::atomic<bool> g_card_checked{false};
}

void check_card(ID3D12Device* device) {
  if (g_card_checked.exchange(true)) return;
  if (samples_nv12(device)) {
    const LUID luid = device->GetAdapterLuid();
    const std::uint64_t id =
        (std::uint64_t(std::uint32_t(luid.HighPart)) << 32) | std::uint64_t(luid.LowPart);
    log::info(kGpuTarget, "decoded pictures are shared with the window on the graphics card");
    video::shared_picture_adapter.store(id);
  } else {
    log::info(kGpuTarget, "decoded pictures are read back for the window: its card has no NV12 textures");
    video::shared_picture_adapter.store(0);
  }
}

namespace testing {
void forget_card_check() { g_card_checked.store(false); }
}  // namespace testing

}  // namespace sk::d3d12

// The toolkit's Direct3D 12 back end is built to compile its shaders through this,
// so that d3dcompiler_47.dll is loaded only when the window draws with Direct3D 12.
extern "C" HRESULT WINAPI sk_d3d_compile(const void* data, SIZE_T size, const char* name,
                                         const D3D_SHADER_MACRO* defines, ID3DInclude* include, const char* entry,
                                         const char* target, UINT flags1, UINT flags2, ID3DBlob** code,
                                         ID3DBlob** messages) {
  auto fn = sk::d3d12::shader_compiler();
  if (!fn) return E_NOTIMPL;
  return (*fn)(data, size, name, defines, include, entry, target, flags1, flags2, code, messages);
}
