#include "app/window/screen/screen_d3d12_win32.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "app/window/gpu_d3d12_win32.h"
#include "app/window/screen/screen_paint_key.h"
#include "core/base/log.h"
#include "core/video/shared_picture.h"

namespace sk::screen_d3d12 {

// The colour of the picture is written out in each fragment entry and the sRGB curve
// picked without a ternary: some HLSL compilers (wine's among them) can do neither.
const std::string_view kShader = R"(Texture2D<float> luma : register(t0);
Texture2D<float2> chroma : register(t1);
SamplerState planes : register(s0);

struct Corner {
  float4 position : SV_Position;
  float2 tc : TEXCOORD0;
};

Corner vs_main(uint i : SV_VertexID) {
  float2 corner = float2(float(i % 2), float(i / 2));
  Corner o;
  o.position = float4(2.0 * corner.x - 1.0, 2.0 * corner.y - 1.0, 0.0, 1.0);
  o.tc = float2(corner.x, 1.0 - corner.y);
  return o;
}

#define PICTURE(tc, rgb)                                       \
  float y = (255.0 * luma.Sample(planes, tc) - 16.0) * 298.0; \
  float2 c = 255.0 * chroma.Sample(planes, tc) - 128.0;       \
  float3 rgb = saturate(float3((y + 459.0 * c.y) / 256.0,      \
                               (y - 55.0 * c.x - 136.0 * c.y) / 256.0, \
                               (y + 541.0 * c.x) / 256.0) / 255.0);

float4 fs_gamma(Corner v) : SV_Target {
  PICTURE(v.tc, p)
  return float4(p, 1.0);
}

float4 fs_linear(Corner v) : SV_Target {
  PICTURE(v.tc, p)
  float3 low = p / 12.92;
  float3 high = pow((p + 0.055) / 1.055, 2.4);
  // 1 where p > 0.04045 (no ternary: wine's compiler has none).
  float3 above = (float3)(p > 0.04045);
  return float4(lerp(low, high, above), 1.0);
}
)";

namespace {

constexpr std::string_view kTarget = "skerrivale::screen_gpu";

constexpr UINT align_up(UINT v, UINT a) { return (v + a - 1) / a * a; }

void name(ID3D12Object* o, const wchar_t* label) {
  if (o) o->SetName(label);
}

// The two planes as the textures take them.
struct Planes {
  const std::uint8_t* luma = nullptr;
  std::size_t luma_row = 0;  // bytes between rows
  const std::uint8_t* chroma = nullptr;
  std::size_t chroma_row = 0;
};

Result<Planes> planes_of(const video::DecodedPicture& picture, std::vector<std::uint8_t>& interleaved) {
  if (const auto* m = std::get_if<video::MemoryPicture>(&picture)) {
    const std::size_t w = m->width, h = m->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (m->luma.size() < w * h || m->chroma.size() < 2 * cw * ch)
      return Error("the picture's planes are shorter than its size");
    return Planes{m->luma.data(), w, m->chroma.data(), 2 * cw};
  }
  const auto* f = std::get_if<video::FramePicture>(&picture);
  if (!f) return Error("the picture is not NV12");
  const std::size_t w = f->width, h = f->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  if (!f->planes[0] || !f->planes[1] || f->strides[0] < w) return Error("the picture is not NV12");
  if (f->interleaved) {
    if (f->strides[1] < 2 * cw) return Error("the picture is not NV12");
    return Planes{f->planes[0], f->strides[0], f->planes[1], f->strides[1]};
  }
  // I420: U and V apart; the chroma texture takes them in pairs.
  if (!f->planes[2] || f->strides[1] < cw || f->strides[2] < cw) return Error("the picture is not NV12");
  interleaved.resize(2 * cw * ch);
  for (std::size_t y = 0; y < ch; ++y) {
    const std::uint8_t* u = f->planes[1] + y * f->strides[1];
    const std::uint8_t* v = f->planes[2] + y * f->strides[2];
    std::uint8_t* out = interleaved.data() + 2 * cw * y;
    for (std::size_t x = 0; x < cw; ++x) {
      out[2 * x] = u[x];
      out[2 * x + 1] = v[x];
    }
  }
  return Planes{f->planes[0], f->strides[0], interleaved.data(), 2 * cw};
}

std::pair<std::uint32_t, std::uint32_t> size_of(const video::DecodedPicture& p) {
  return std::visit([](const auto& x) { return std::pair{x.width, x.height}; }, p);
}

void transition(ID3D12GraphicsCommandList* list, ID3D12Resource* r, D3D12_RESOURCE_STATES& state,
                D3D12_RESOURCE_STATES to) {
  if (state == to) return;
  d3d12::transition(list, r, state, to);
  state = to;
}

void paint_callback(const ImDrawList*, const ImDrawCmd* cmd) {
  const auto& p = *static_cast<const ScreenPainter::Paint*>(cmd->UserCallbackData);
  p.painter->draw(p, *cmd);
}

}  // namespace

bool is_srgb(DXGI_FORMAT f) {
  switch (f) {
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
    case DXGI_FORMAT_BC1_UNORM_SRGB:
    case DXGI_FORMAT_BC2_UNORM_SRGB:
    case DXGI_FORMAT_BC3_UNORM_SRGB:
    case DXGI_FORMAT_BC7_UNORM_SRGB: return true;
    default: return false;
  }
}

// ---- descriptors ----

Result<void> Descriptors::make(ID3D12Device* device, UINT count) {
  D3D12_DESCRIPTOR_HEAP_DESC d{};
  d.Type = D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV;
  d.NumDescriptors = count;
  d.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
  HRESULT hr = device->CreateDescriptorHeap(&d, __uuidof(ID3D12DescriptorHeap), heap_.put_void());
  hr = windows::no_object_is_failure(hr, heap_.get());
  if (FAILED(hr)) return windows::hr_error("could not make room for the window's textures on the card", hr);
  step_ = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  used_.assign(count, false);
  return {};
}

std::optional<UINT> Descriptors::take(UINT n) {
  if (n == 0) return std::nullopt;
  for (std::size_t i = 0; i + n <= used_.size(); ++i) {
    if (std::all_of(used_.begin() + std::ptrdiff_t(i), used_.begin() + std::ptrdiff_t(i + n),
                    [](bool u) { return !u; })) {
      std::fill_n(used_.begin() + std::ptrdiff_t(i), n, true);
      return UINT(i);
    }
  }
  return std::nullopt;
}

void Descriptors::give_back(UINT first, UINT n) {
  for (UINT i = first; i < first + n && i < used_.size(); ++i) used_[i] = false;
}

D3D12_CPU_DESCRIPTOR_HANDLE Descriptors::cpu(UINT i) const {
  D3D12_CPU_DESCRIPTOR_HANDLE h = heap_->GetCPUDescriptorHandleForHeapStart();
  h.ptr += SIZE_T(i) * step_;
  return h;
}

D3D12_GPU_DESCRIPTOR_HANDLE Descriptors::gpu(UINT i) const {
  D3D12_GPU_DESCRIPTOR_HANDLE h = heap_->GetGPUDescriptorHandleForHeapStart();
  h.ptr += UINT64(i) * step_;
  return h;
}

// ---- the painter ----

ScreenPainter::ScreenPainter(ID3D12Device* device, Descriptors& heap, DXGI_FORMAT target)
    : heap_(&heap), target_(target) {
  device->AddRef();
  device_ = windows::Com<ID3D12Device>(device);
}

ScreenPainter::~ScreenPainter() {
  drop_memory_textures();
  drop_cache();
}

void ScreenPainter::fail(const Error& e) {
  if (!failed_)
    log::warn(kTarget, "could not draw a watched screen on the graphics card, so converting it on the CPU: {}",
              e.to_string());
  failed_ = true;
}

Result<void> ScreenPainter::make_pipeline() {
  // The root signature holds the bind group layout: the two planes and the sampler.
  D3D12_DESCRIPTOR_RANGE range{};
  range.RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
  range.NumDescriptors = 2;
  range.BaseShaderRegister = 0;
  range.OffsetInDescriptorsFromTableStart = D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND;
  D3D12_ROOT_PARAMETER param{};
  param.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  param.DescriptorTable.NumDescriptorRanges = 1;
  param.DescriptorTable.pDescriptorRanges = &range;
  param.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  D3D12_STATIC_SAMPLER_DESC sampler{};
  sampler.Filter = D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  sampler.MipLODBias = 0;
  sampler.MaxAnisotropy = 1;
  sampler.ComparisonFunc = D3D12_COMPARISON_FUNC_NEVER;
  sampler.BorderColor = D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK;
  sampler.MinLOD = 0;
  sampler.MaxLOD = 32;
  sampler.ShaderRegister = 0;
  sampler.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  D3D12_ROOT_SIGNATURE_DESC rs{};
  rs.NumParameters = 1;
  rs.pParameters = &param;
  rs.NumStaticSamplers = 1;
  rs.pStaticSamplers = &sampler;
  rs.Flags = D3D12_ROOT_SIGNATURE_FLAG_DENY_VERTEX_SHADER_ROOT_ACCESS |
             D3D12_ROOT_SIGNATURE_FLAG_DENY_HULL_SHADER_ROOT_ACCESS |
             D3D12_ROOT_SIGNATURE_FLAG_DENY_DOMAIN_SHADER_ROOT_ACCESS |
             D3D12_ROOT_SIGNATURE_FLAG_DENY_GEOMETRY_SHADER_ROOT_ACCESS;
  auto root = d3d12::root_signature(device_.get(), rs, "could not describe the watched screen's planes to the card",
                                    "could not make the watched screen's planes on the card");
  if (!root) return root.error();
  root_ = std::move(*root);
  name(root_.get(), L"watched screen");

  // The fragment entry is chosen once, from the window's target format.
  const bool linear = is_srgb(target_);
  auto vs = d3d12::compile(kShader, "vs_main", "vs_5_0");
  if (!vs) return vs.error();
  auto fs = d3d12::compile(kShader, linear ? "fs_linear" : "fs_gamma", "ps_5_0");
  if (!fs) return fs.error();

  const D3D12_GRAPHICS_PIPELINE_STATE_DESC p = d3d12::quad_pipeline(root_.get(), vs->get(), fs->get(), target_);
  HRESULT hr = device_->CreateGraphicsPipelineState(&p, __uuidof(ID3D12PipelineState), pipeline_.put_void());
  hr = windows::no_object_is_failure(hr, pipeline_.get());
  if (FAILED(hr)) return windows::hr_error("could not make the watched screen's pipeline on the card", hr);
  name(pipeline_.get(), L"watched screen");
  counters_.linear = linear;
  return {};
}

void ScreenPainter::drop_memory_textures() {
  if (!memory_) return;
  heap_->give_back(memory_->views, 2);
  memory_.reset();
}

void ScreenPainter::drop_cache() {
  for (auto& [slot, o] : cache_) heap_->give_back(o.views, 2);
  cache_.clear();
  counters_.cached = 0;
}

Result<void> ScreenPainter::make_memory_textures(std::uint32_t w, std::uint32_t h) {
  drop_memory_textures();
  MemoryTextures m;
  m.width = w;
  m.height = h;
  auto make = [&](Plane& plane, std::uint32_t pw, std::uint32_t ph, DXGI_FORMAT format, const wchar_t* label,
                  std::string_view what) -> Result<void> {
    auto t = d3d12::committed(device_.get(), D3D12_HEAP_TYPE_DEFAULT, d3d12::texture_desc(pw, ph, format),
                              D3D12_RESOURCE_STATE_COPY_DEST, what);
    if (!t) return t.error();
    plane.texture = std::move(*t);
    name(plane.texture.get(), label);
    plane.state = D3D12_RESOURCE_STATE_COPY_DEST;
    return {};
  };
  if (auto st = make(m.luma, w, h, DXGI_FORMAT_R8_UNORM, L"watched screen luma",
                     "could not make a texture for the watched screen's brightness");
      !st)
    return st;
  if (auto st = make(m.chroma, (w + 1) / 2, (h + 1) / 2, DXGI_FORMAT_R8G8_UNORM, L"watched screen chroma",
                     "could not make a texture for the watched screen's colours");
      !st)
    return st;
  auto views = heap_->take(2);
  if (!views) return Error("the window has no room left for texture views");
  m.views = *views;
  d3d12::texture_view(device_.get(), m.luma.texture.get(), DXGI_FORMAT_R8_UNORM, 0, heap_->cpu(m.views));
  d3d12::texture_view(device_.get(), m.chroma.texture.get(), DXGI_FORMAT_R8G8_UNORM, 0, heap_->cpu(m.views + 1));
  memory_ = std::move(m);
  ++counters_.made;
  return {};
}

Result<void> ScreenPainter::upload(ID3D12GraphicsCommandList* list, const video::DecodedPicture& picture,
                                   std::uint32_t w, std::uint32_t h) {
  auto planes = planes_of(picture, interleaved_);
  if (!planes) return planes.error();
  const UINT cw = (w + 1) / 2, ch = (h + 1) / 2;
  const UINT luma_pitch = align_up(w, D3D12_TEXTURE_DATA_PITCH_ALIGNMENT);
  const UINT chroma_pitch = align_up(2 * cw, D3D12_TEXTURE_DATA_PITCH_ALIGNMENT);
  const UINT64 chroma_at = align_up(UINT(std::uint64_t(luma_pitch) * h), D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT);
  const UINT64 size = chroma_at + UINT64(chroma_pitch) * ch;
  if (!staging_ || staging_size_ < size) {
    staging_.reset();
    auto b = d3d12::committed(device_.get(), D3D12_HEAP_TYPE_UPLOAD, d3d12::buffer_desc(size),
                              D3D12_RESOURCE_STATE_GENERIC_READ, "could not make room to send a picture to the card");
    if (!b) return b.error();
    staging_ = std::move(*b);
    staging_size_ = size;
  }
  void* mapped = nullptr;
  D3D12_RANGE none{0, 0};
  HRESULT hr = staging_->Map(0, &none, &mapped);
  if (FAILED(hr) || !mapped) return windows::hr_error("could not write a picture for the card", FAILED(hr) ? hr : E_POINTER);
  auto* out = static_cast<std::uint8_t*>(mapped);
  for (std::uint32_t y = 0; y < h; ++y)
    std::memcpy(out + std::size_t(y) * luma_pitch, planes->luma + y * planes->luma_row, w);
  for (UINT y = 0; y < ch; ++y)
    std::memcpy(out + chroma_at + std::size_t(y) * chroma_pitch, planes->chroma + y * planes->chroma_row,
                std::size_t(2) * cw);
  D3D12_RANGE written{0, SIZE_T(size)};
  staging_->Unmap(0, &written);

  auto copy = [&](Plane& plane, UINT64 offset, DXGI_FORMAT format, UINT pw, UINT ph, UINT pitch) {
    transition(list, plane.texture.get(), plane.state, D3D12_RESOURCE_STATE_COPY_DEST);
    d3d12::copy_to_texture(list, plane.texture.get(), staging_.get(), {offset, {format, pw, ph, 1, pitch}});
    transition(list, plane.texture.get(), plane.state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  };
  copy(memory_->luma, 0, DXGI_FORMAT_R8_UNORM, w, h, luma_pitch);
  copy(memory_->chroma, chroma_at, DXGI_FORMAT_R8G8_UNORM, cw, ch, chroma_pitch);
  ++counters_.uploads;
  return {};
}

std::optional<D3D12_GPU_DESCRIPTOR_HANDLE> ScreenPainter::prepare_memory(ID3D12GraphicsCommandList* list,
                                                                         const Paint& p) {
  auto [w, h] = size_of(*p.picture);
  if (w == 0 || h == 0) return std::nullopt;
  if (!memory_ || memory_->width != w || memory_->height != h) {
    if (auto st = make_memory_textures(w, h); !st) {
      fail(st.error());
      return std::nullopt;
    }
  }
  if (memory_->uploaded != p.serial) {
    if (auto st = upload(list, *p.picture, w, h); !st) {
      fail(st.error());
      return std::nullopt;
    }
    memory_->uploaded = p.serial;
  }
  return heap_->gpu(memory_->views);
}

std::optional<D3D12_GPU_DESCRIPTOR_HANDLE> ScreenPainter::prepare_shared(const Paint& p,
                                                                         const video::SharedPicture& s) {
  if (cache_generation_ != s.generation) {
    if (!cache_.empty()) ++counters_.cache_flushes;
    drop_cache();
    cache_generation_ = s.generation;
  }
  auto it = cache_.find(s.slot);
  if (it == cache_.end()) {
    // A picture that would not open is tried again only when a later one comes.
    if (failed_serial_ == p.serial) return std::nullopt;
    Opened o;
    HRESULT hr = device_->OpenSharedHandle(reinterpret_cast<HANDLE>(s.handle), __uuidof(ID3D12Resource),
                                           o.texture.put_void());
    hr = windows::no_object_is_failure(hr, o.texture.get());
    std::optional<UINT> views;
    if (SUCCEEDED(hr)) views = heap_->take(2);
    if (FAILED(hr) || !views) {
      log::warn(kTarget, "could not open a picture the decoder shared, so decoders will read pictures back");
      if (FAILED(hr)) log::debug(kTarget, "{}", windows::hr_error("the card would not open the texture", hr).to_string());
      video::shared_picture_adapter.store(0);
      failed_serial_ = p.serial;
      return std::nullopt;
    }
    name(o.texture.get(), L"watched screen, shared");
    o.views = *views;
    d3d12::texture_view(device_.get(), o.texture.get(), DXGI_FORMAT_R8_UNORM, 0, heap_->cpu(o.views));
    d3d12::texture_view(device_.get(), o.texture.get(), DXGI_FORMAT_R8G8_UNORM, 1, heap_->cpu(o.views + 1));
    it = cache_.emplace(s.slot, std::move(o)).first;
    counters_.cached = cache_.size();
    ++counters_.opened;
  }
  video::shared_picture_in_use.store((s.generation << 8) | s.slot);
  return heap_->gpu(it->second.views);
}

void ScreenPainter::prepare(ID3D12GraphicsCommandList* list) {
  for (auto& p : paints_) {
    if (!set_up_) {
      set_up_ = true;
      if (auto st = make_pipeline(); !st) fail(st.error());
    }
    if (failed_) return;
    if (const auto* s = std::get_if<video::SharedPicture>(p->picture.get())) p->planes = prepare_shared(*p, *s);
    else if (std::holds_alternative<video::RgbaPicture>(*p->picture)) p->planes.reset();
    else p->planes = prepare_memory(list, *p);
  }
}

void ScreenPainter::draw(const Paint& p, const ImDrawCmd& cmd) {
  if (!drawing_ || !p.planes || !pipeline_) return;
  ID3D12GraphicsCommandList* list = drawing_;
  list->SetGraphicsRootSignature(root_.get());
  list->SetPipelineState(pipeline_.get());
  list->SetGraphicsRootDescriptorTable(0, *p.planes);
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  D3D12_VIEWPORT vp{p.rect.min.x, p.rect.min.y, p.rect.width(), p.rect.height(), 0, 1};
  list->RSSetViewports(1, &vp);
  const D3D12_RECT clip{LONG(cmd.ClipRect.x), LONG(cmd.ClipRect.y), LONG(cmd.ClipRect.z), LONG(cmd.ClipRect.w)};
  list->RSSetScissorRects(1, &clip);
  list->DrawInstanced(4, 1, 0, 0);
}

void ScreenPainter::paint(ImDrawList* list, ui::Rect r, std::shared_ptr<const video::DecodedPicture> picture,
                          std::uint64_t serial) {
  if (!list || !picture || r.max.x <= r.min.x || r.max.y <= r.min.y) return;
  paints_.push_back(std::make_unique<Paint>(Paint{this, std::move(picture), serial, r, std::nullopt}));
  list->AddCallback(paint_callback, paints_.back().get());
  list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

std::uint64_t paint_key(const ImDrawCmd& cmd) {
  if (cmd.UserCallback != paint_callback || !cmd.UserCallbackData) return 0;
  const auto& p = *static_cast<const ScreenPainter::Paint*>(cmd.UserCallbackData);
  return window::screen_paint_key(p.serial, p.rect);
}

}  // namespace sk::screen_d3d12
