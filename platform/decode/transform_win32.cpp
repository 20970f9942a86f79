// Finding and opening Media Foundation decoders, feeding them and ending them.

#include "platform/decode/mf_win32.h"

#include <codecapi.h>
#include <d3d10.h>
#include <dxgi.h>
#include <mferror.h>
#include <oleauto.h>
#include <strmif.h>
#include <wmcodecdsp.h>

#include <cstring>

#include "core/base/log.h"
#include "core/video/shared_picture.h"
#include "platform/decode/roads.h"
#include "platform/windows/screens/media_win32.h"

namespace sk::decode {

using windows::Com;
using windows::hr_error;

namespace {

// Windows' own H.265 decoder; mingw-w64 does not name it.
constexpr GUID kMsH265Decoder = {0x420a51a3, 0xd605, 0x430c, {0xb4, 0xfc, 0x45, 0x27, 0x4f, 0xa6, 0xc5, 0x62}};

const char* codec_name(bool hevc) { return hevc ? "H.265" : "H.264"; }

Error plain(HRESULT hr) { return Error(hr_text(hr)); }

Result<FoundTransform> find_h265() {
  FoundTransform found;
  if (SUCCEEDED(no_object_is_generic_failure(
          CoCreateInstance(kMsH265Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                           found.transform.put_void()),
          found.transform)))
    return found;
  found.transform.reset();
  MFT_REGISTER_TYPE_INFO in{MFMediaType_Video, MFVideoFormat_HEVC};
  MFT_REGISTER_TYPE_INFO out{MFMediaType_Video, MFVideoFormat_NV12};
  IMFActivate** list = nullptr;
  UINT32 count = 0;
  const HRESULT hr = MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER,
                               MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER,
                               &in, &out, &list, &count);
  if (FAILED(hr)) return hr_error("could not ask Windows for an H.265 decoder", hr);
  for (UINT32 i = 0; i < count; ++i) {
    Com<IMFActivate> activation(list[i]);
    if (found.transform) continue;  // the rest are released untried
    if (SUCCEEDED(no_object_is_generic_failure(
            activation->ActivateObject(IID_IMFTransform, found.transform.put_void()), found.transform))) {
      found.activation = std::move(activation);
    } else {
      found.transform.reset();
      activation->ShutdownObject();
    }
  }
  CoTaskMemFree(list);
  if (!found.transform)
    return Error("Windows has no H.265 decoder; the HEVC Video Extensions from the Microsoft Store add one");
  return found;
}

// MF_SA_D3D11_AWARE, the device, its guard and the manager handed to the decoder.
// share: whether the device sits on the window's adapter.
Result<Graphics> open_graphics(IMFTransform* transform, bool& share) {
  share = false;
  Com<IMFAttributes> attributes;
  UINT32 aware = 0;
  if (FAILED(no_object_is_generic_failure(transform->GetAttributes(attributes.put()), attributes)) ||
      FAILED(attributes->GetUINT32(MF_SA_D3D11_AWARE, &aware)) || aware == 0)
    return Error("the decoder cannot decode on Direct3D 11");

  Com<IDXGIAdapter> adapter;
  if (const std::uint64_t luid = video::shared_picture_adapter.load(); luid != 0) {
    auto found = [&]() -> Result<void> {
      Com<IDXGIFactory1> factory;
      const HRESULT hr =
          no_object_is_generic_failure(CreateDXGIFactory1(IID_IDXGIFactory1, factory.put_void()), factory);
      if (FAILED(hr)) return hr_error("could not list the graphics cards", hr);
      for (UINT i = 0;; ++i) {
        Com<IDXGIAdapter1> a;
        if (FAILED(factory->EnumAdapters1(i, a.put())) || !a)
          return Error("the graphics card the window draws with is not among this computer's");
        DXGI_ADAPTER_DESC1 desc{};
        if (const HRESULT d = a->GetDesc1(&desc); FAILED(d))
          return hr_error("a graphics card would not describe itself", d);
        const std::uint64_t id =
            std::uint64_t(desc.AdapterLuid.LowPart) | (std::uint64_t(std::uint32_t(desc.AdapterLuid.HighPart)) << 32);
        if (id == luid) {
          if (FAILED(a.query(adapter))) adapter.reset();
          return {};
        }
      }
    }();
    if (!found) {
      adapter.reset();
      log::info(kWindowsShareTarget, "pictures will be read back rather than shared: {}", found.error());
    }
  }

  Graphics g;
  HRESULT hr = D3D11CreateDevice(adapter.get(), adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE,
                                 nullptr, D3D11_CREATE_DEVICE_VIDEO_SUPPORT, nullptr, 0, D3D11_SDK_VERSION,
                                 g.device.put(), nullptr, g.context.put());
  if (FAILED(hr)) return hr_error("there is no graphics card here with video hardware", hr);
  if (!g.device) return hr_error("Direct3D returned no device", E_FAIL);
  if (!g.context) return hr_error("Direct3D returned no context", E_FAIL);
  Com<ID3D10Multithread> guard;
  if (FAILED(g.context.query(guard)) || !guard)
    return Error("this Direct3D cannot guard a device shared between threads");
  guard->SetMultithreadProtected(TRUE);

  UINT token = 0;
  hr = MFCreateDXGIDeviceManager(&token, g.manager.put());
  if (FAILED(hr)) return hr_error("could not make a device manager", hr);
  if (!g.manager) return hr_error("Media Foundation returned no device manager", E_FAIL);
  hr = g.manager->ResetDevice(g.device.get(), token);
  if (FAILED(hr)) return hr_error("the device manager would not take the device", hr);
  hr = transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(g.manager.get()));
  if (FAILED(hr)) return hr_error("the decoder would not decode on the graphics card", hr);
  share = static_cast<bool>(adapter);
  return g;
}

void ask_low_latency(IMFTransform* transform) {
  Com<IMFAttributes> attributes;
  if (SUCCEEDED(transform->GetAttributes(attributes.put())) && attributes) {
    if (const HRESULT hr = attributes->SetUINT32(MF_LOW_LATENCY, 1); FAILED(hr))
      log::info(kWindowsDecodeTarget, "the decoder refused low latency: {}", hr_text(hr));
  }
  Com<ICodecAPI> api;
  if (FAILED(transform->QueryInterface(IID_ICodecAPI, api.put_void())) || !api) {
    log::info(kWindowsDecodeTarget, "the decoder has no codec settings to ask for low latency");
    return;
  }
  VARIANT on;
  VariantInit(&on);
  on.vt = VT_BOOL;
  on.boolVal = VARIANT_TRUE;
  windows::set_codec_value(api.get(), CODECAPI_AVLowLatencyMode, on);
}

Result<void> set_input_type(IMFTransform* transform, std::uint32_t width, std::uint32_t height, bool hevc) {
  Com<IMFMediaType> type;
  HRESULT hr = no_object_is_generic_failure(MFCreateMediaType(type.put()), type);
  if (FAILED(hr)) return hr_error("could not describe the stream", hr);
  if (FAILED(hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video))) return plain(hr);
  if (FAILED(hr = type->SetGUID(MF_MT_SUBTYPE, hevc ? MFVideoFormat_HEVC : MFVideoFormat_H264))) return plain(hr);
  if (FAILED(hr = type->SetUINT64(MF_MT_FRAME_SIZE, (std::uint64_t(width) << 32) | height))) return plain(hr);
  if (FAILED(hr = type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive))) return plain(hr);
  if (FAILED(hr = transform->SetInputType(0, type.get(), 0)))
    return hr_error(fmt::format("the decoder will not take {} at that size", codec_name(hevc)), hr);
  return {};
}

Result<void> start_streaming(IMFTransform* transform) {
  for (const MFT_MESSAGE_TYPE m :
       {MFT_MESSAGE_COMMAND_FLUSH, MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, MFT_MESSAGE_NOTIFY_START_OF_STREAM})
    if (const HRESULT hr = transform->ProcessMessage(m, 0); FAILED(hr)) return plain(hr);
  return {};
}

}  // namespace

Result<FoundTransform> find_video_transform(bool hevc) {
  // Each thread enters COM once and stays: the decoder's objects live on it. A flag and no
  // thread-local ComApartment: under mingw its destructor would run at the thread's end after
  // the thread's thread-local storage was freed. COM lets the apartment go with the thread.
  static thread_local bool in_com = false;
  if (!in_com) in_com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  (void)windows::start_media_foundation();
  if (hevc) return find_h265();
  FoundTransform found;
  const HRESULT hr = no_object_is_generic_failure(
      CoCreateInstance(CLSID_CMSH264DecoderMFT, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                       found.transform.put_void()),
      found.transform);
  if (FAILED(hr)) return hr_error("Windows has no H.264 decoder", hr);
  return found;
}

void shutdown_and_release(FoundTransform& found) {
  windows::shut_down_transform(found.transform.get(), found.activation.get());
  found.activation.reset();
}

Result<void> set_nv12_output(IMFTransform* transform) {
  for (DWORD i = 0;; ++i) {
    Com<IMFMediaType> type;
    if (FAILED(transform->GetOutputAvailableType(0, i, type.put())) || !type)
      return Error("the decoder offers no picture format this build can read");
    GUID subtype{};
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFVideoFormat_NV12) continue;
    if (const HRESULT hr = transform->SetOutputType(0, type.get(), 0); FAILED(hr))
      return hr_error("the decoder would not produce NV12", hr);
    return {};
  }
}

Result<void> MfDecoder::read_stream_info(const char* failure) {
  MFT_OUTPUT_STREAM_INFO info{};
  if (const HRESULT hr = transform()->GetOutputStreamInfo(0, &info); FAILED(hr)) return hr_error(failure, hr);
  provides_samples_ = (info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0;
  output_buffer_size_ = output_buffer_size(info.cbSize, width_, height_);
  return {};
}

Result<std::unique_ptr<MfDecoder>> open_decoder(std::uint32_t width, std::uint32_t height, bool on_graphics_card,
                                                bool hevc) {
  SK_TRY(FoundTransform found, find_video_transform(hevc));
  // From here the decoder's destructor ends and releases whatever was made.
  auto d = std::make_unique<MfDecoder>(std::move(found), width, height);
  IMFTransform* t = d->transform();
  if (on_graphics_card) {
    SK_TRY(Graphics g, open_graphics(t, d->share_with_window_));
    d->graphics_ = std::move(g);
  }
  ask_low_latency(t);
  SK_CHECK(set_input_type(t, width, height, hevc));
  SK_CHECK(set_nv12_output(t));
  SK_CHECK(d->read_stream_info("the decoder would not say how big its pictures are"));
  SK_CHECK(start_streaming(t));
  d->streaming_ = true;
  return d;
}

Result<std::unique_ptr<MfDecoder>> adopt_transform_for_test(Com<IMFTransform> transform, std::uint32_t width,
                                                            std::uint32_t height, bool on_graphics_card) {
  auto d = std::make_unique<MfDecoder>(FoundTransform{std::move(transform), {}}, width, height);
  if (on_graphics_card) {
    SK_TRY(Graphics g, open_graphics(d->transform(), d->share_with_window_));
    d->graphics_ = std::move(g);
  }
  SK_CHECK(set_nv12_output(d->transform()));
  SK_CHECK(d->read_stream_info("the decoder would not say how big its pictures are"));
  return d;
}

MfDecoder::~MfDecoder() {
  if (IMFTransform* t = transform(); t && streaming_) {
    for (const MFT_MESSAGE_TYPE m :
         {MFT_MESSAGE_NOTIFY_END_OF_STREAM, MFT_MESSAGE_NOTIFY_END_STREAMING, MFT_MESSAGE_COMMAND_FLUSH})
      t->ProcessMessage(m, 0);
  }
  if (found_.activation) shutdown_and_release(found_);
  // The transform goes before the device it decodes on.
  pending_.reset();
  output_sample_.reset();
  found_.transform.reset();
}

Result<DecoderTransform::Input> MfDecoder::process_input(std::span<const std::uint8_t> frame, std::int64_t time,
                                                         std::int64_t duration) {
  // A refused frame comes back with the same time: the sample made for it is offered again.
  if (!pending_ || pending_time_ != time) {
    pending_.reset();
    Com<IMFMediaBuffer> buffer;
    const DWORD length = DWORD(frame.size());
    HRESULT hr = no_object_is_generic_failure(MFCreateMemoryBuffer(length ? length : 1, buffer.put()), buffer);
    if (FAILED(hr)) return hr_error("could not make room for a frame", hr);
    BYTE* data = nullptr;
    if (FAILED(hr = buffer->Lock(&data, nullptr, nullptr))) return hr_error("could not fill a frame", hr);
    if (length) std::memcpy(data, frame.data(), length);
    if (FAILED(hr = buffer->Unlock())) return hr_error("could not fill a frame", hr);
    if (FAILED(hr = buffer->SetCurrentLength(length))) return hr_error("could not fill a frame", hr);
    Com<IMFSample> sample;
    if (FAILED(hr = no_object_is_generic_failure(MFCreateSample(sample.put()), sample)))
      return hr_error("could not make a frame", hr);
    if (FAILED(hr = sample->AddBuffer(buffer.get()))) return plain(hr);
    if (FAILED(hr = sample->SetSampleTime(time))) return plain(hr);
    if (FAILED(hr = sample->SetSampleDuration(duration))) return plain(hr);
    pending_ = std::move(sample);
    pending_time_ = time;
  }
  const HRESULT hr = transform()->ProcessInput(0, pending_.get(), 0);
  if (hr == MF_E_NOTACCEPTING) return Input::NotAccepting;
  pending_.reset();
  if (FAILED(hr)) return refused_frame(hr_text(hr));
  return Input::Accepted;
}

Result<std::unique_ptr<DecoderTransform>> open_transform(std::uint32_t width, std::uint32_t height,
                                                         bool on_graphics_card, bool hevc) {
  SK_TRY(std::unique_ptr<MfDecoder> d, open_decoder(width, height, on_graphics_card, hevc));
  return std::unique_ptr<DecoderTransform>(std::move(d));
}

}  // namespace sk::decode
