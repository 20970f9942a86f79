// Scaling, turning and colour conversion of a captured screen in one VideoProcessorBlt on
// the card that drives it, then the NV12 picture read back through one staging texture.

#include <vector>

#include "platform/windows/screens/capture_win32.h"

namespace sk::windows {
namespace {

template <class T>
HRESULT query_object(IUnknown* from, Com<T>& out) {
  const HRESULT hr = from->QueryInterface(__uuidof(T), out.put_void());
  return no_object_is_failure(hr, out.get());
}

class DesktopScaler final : public capture::CardScaler {
 public:
  Com<ID3D11DeviceContext> context;
  Com<ID3D11Texture2D> desktop, input, output, staging;
  VideoProcessor vp;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> picture;

  Result<std::span<const std::uint8_t>> scale_and_read_back() override {
    context->CopyResource(input.get(), desktop.get());
    D3D11_VIDEO_PROCESSOR_STREAM stream{};
    stream.Enable = TRUE;
    stream.pInputSurface = vp.input_view.get();
    HRESULT hr = vp.video_context->VideoProcessorBlt(vp.processor.get(), vp.output_view.get(), 0, 1, &stream);
    if (FAILED(hr)) return hr_error("could not scale the screen", hr);
    context->CopyResource(staging.get(), output.get());
    D3D11_MAPPED_SUBRESOURCE m{};
    hr = context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &m);
    if (SUCCEEDED(hr) && !m.pData) {
      context->Unmap(staging.get(), 0);
      hr = E_POINTER;
    }
    if (FAILED(hr)) return hr_error("could not read the picture back", hr);
    auto read = read_back_nv12(static_cast<const std::uint8_t*>(m.pData), m.RowPitch, width, height, picture);
    context->Unmap(staging.get(), 0);
    if (!read) return std::move(read).error();
    return std::span<const std::uint8_t>(picture);
  }
};

}  // namespace

Result<VideoProcessor> video_scaler(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* input,
                                    std::uint32_t in_w, std::uint32_t in_h, std::uint8_t rotation,
                                    ID3D11Texture2D* output, std::uint32_t out_w, std::uint32_t out_h,
                                    std::uint8_t fps) {
  VideoProcessor v;
  HRESULT hr = query_object(device, v.video_device);
  if (FAILED(hr)) return hr_error("this graphics driver has no video processor", hr);
  hr = query_object(context, v.video_context);
  if (FAILED(hr)) return hr_error("this graphics driver has no video context", hr);

  D3D11_VIDEO_PROCESSOR_CONTENT_DESC content{};
  content.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
  content.InputFrameRate = {fps, 1};
  content.InputWidth = in_w;
  content.InputHeight = in_h;
  content.OutputFrameRate = {fps, 1};
  content.OutputWidth = out_w;
  content.OutputHeight = out_h;
  content.Usage = D3D11_VIDEO_USAGE_PLAYBACK_NORMAL;
  hr = v.video_device->CreateVideoProcessorEnumerator(&content, v.enumerator.put());
  hr = no_object_is_failure(hr, v.enumerator.get());
  if (FAILED(hr)) return hr_error("this graphics driver will not scale a screen", hr);

  if (rotation != 0) {
    D3D11_VIDEO_PROCESSOR_CAPS caps{};
    hr = v.enumerator->GetVideoProcessorCaps(&caps);
    if (FAILED(hr)) return hr_error("this graphics driver would not say what its scaler can do", hr);
    if (!(caps.FeatureCaps & D3D11_VIDEO_PROCESSOR_FEATURE_CAPS_ROTATION))
      return Error(
          "that screen is rotated, and this graphics driver cannot turn a picture upright, which sending a rotated "
          "screen needs");
  }

  hr = v.video_device->CreateVideoProcessor(v.enumerator.get(), 0, v.processor.put());
  hr = no_object_is_failure(hr, v.processor.get());
  if (FAILED(hr)) return hr_error("this graphics driver will not scale a screen", hr);

  D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC in_desc{};
  in_desc.FourCC = 0;
  in_desc.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
  in_desc.Texture2D = {0, 0};
  hr = v.video_device->CreateVideoProcessorInputView(input, v.enumerator.get(), &in_desc, v.input_view.put());
  if (FAILED(hr)) return hr_error("could not point the scaler at the desktop", hr);
  if (!v.input_view) return Error("the scaler returned no input");
  D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC out_desc{};
  out_desc.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
  out_desc.Texture2D.MipSlice = 0;
  hr = v.video_device->CreateVideoProcessorOutputView(output, v.enumerator.get(), &out_desc, v.output_view.put());
  if (FAILED(hr)) return hr_error("could not point the scaler at the encoder's picture", hr);
  if (!v.output_view) return Error("the scaler returned no output");

  ID3D11VideoContext* vc = v.video_context.get();
  ID3D11VideoProcessor* p = v.processor.get();
  const RECT source{0, 0, LONG(in_w), LONG(in_h)}, target{0, 0, LONG(out_w), LONG(out_h)};
  vc->VideoProcessorSetStreamFrameFormat(p, 0, D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE);
  vc->VideoProcessorSetStreamSourceRect(p, 0, TRUE, &source);
  vc->VideoProcessorSetStreamDestRect(p, 0, TRUE, &target);
  vc->VideoProcessorSetOutputTargetRect(p, TRUE, &target);
  if (rotation != 0)
    vc->VideoProcessorSetStreamRotation(p, 0, TRUE, static_cast<D3D11_VIDEO_PROCESSOR_ROTATION>(rotation));

  // Full-range RGB in; BT.709 limited range out.
  D3D11_VIDEO_PROCESSOR_COLOR_SPACE in_space{};
  in_space.YCbCr_Matrix = 1;
  in_space.Nominal_Range = 2;
  D3D11_VIDEO_PROCESSOR_COLOR_SPACE out_space{};
  out_space.YCbCr_Matrix = 1;
  out_space.Nominal_Range = 1;
  vc->VideoProcessorSetStreamColorSpace(p, 0, &in_space);
  vc->VideoProcessorSetOutputColorSpace(p, &out_space);
  return v;
}

Result<std::unique_ptr<capture::CardScaler>> card_scaler(ID3D11Device* device, ID3D11DeviceContext* context,
                                                         ID3D11Texture2D* desktop, TextureSize size,
                                                         std::uint8_t rotation, std::uint32_t out_w,
                                                         std::uint32_t out_h, std::uint8_t fps) {
  auto s = std::make_unique<DesktopScaler>();
  context->AddRef();
  s->context = Com<ID3D11DeviceContext>(context);
  desktop->AddRef();
  s->desktop = Com<ID3D11Texture2D>(desktop);
  SK_TRY(s->input, card_texture(device, size.width, size.height, DXGI_FORMAT_B8G8R8A8_UNORM));
  SK_TRY(s->output, card_texture(device, out_w, out_h, DXGI_FORMAT_NV12));
  SK_TRY(s->staging, staging_texture(device, out_w, out_h));
  SK_TRY(s->vp, video_scaler(device, context, s->input.get(), size.width, size.height, rotation, s->output.get(),
                             out_w, out_h, fps));
  s->width = out_w;
  s->height = out_h;
  s->picture.assign(std::size_t(out_w) * out_h * 3 / 2, 0);
  return std::unique_ptr<capture::CardScaler>(std::move(s));
}

}  // namespace sk::windows
