#include "platform/capture/encoders_mf_win32.h"

#include <codecapi.h>
#include <mfapi.h>
#include <mferror.h>
#include <oleauto.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/base/log.h"
#include "platform/windows/screens/media_win32.h"
#include "platform/windows/base/win32_text.h"

namespace sk::capture {

using windows::Com;
using windows::hr_error;
using windows::no_object_is_failure;
using windows::set_codec_value;

namespace {

Result<void> check(HRESULT hr, std::string_view context) {
  if (SUCCEEDED(hr)) return {};
  return hr_error(context, hr);
}

// For the steps whose failure is the system's error alone.
Result<void> check(HRESULT hr) {
  if (SUCCEEDED(hr)) return {};
  return Error(hr_text(hr));
}

VARIANT ui4(UINT32 v) {
  VARIANT var;
  VariantInit(&var);
  var.vt = VT_UI4;
  var.ulVal = v;
  return var;
}

void set_ui4(ICodecAPI* codec, const GUID& property, UINT32 v) {
  VARIANT var = ui4(v);
  set_codec_value(codec, property, var);
}

std::uint64_t pair(std::uint32_t high, std::uint32_t low) { return (std::uint64_t(high) << 32) | low; }

// A plan of 0 frames a second is sent at one, as the capture loop paces it.
std::uint32_t frame_rate(const EncoderSettings& s) { return s.fps < 1 ? 1 : s.fps; }

// What input and output types share: size, rate, square pixels, progressive.
Result<void> describe_frames(IMFMediaType* type, const EncoderSettings& s) {
  SK_CHECK(check(type->SetUINT64(MF_MT_FRAME_SIZE, pair(s.width, s.height))));
  SK_CHECK(check(type->SetUINT64(MF_MT_FRAME_RATE, pair(frame_rate(s), 1))));
  SK_CHECK(check(type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, pair(1, 1))));
  return check(type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive));
}

Result<Com<IMFMediaType>> output_type(const EncoderSettings& s) {
  Com<IMFMediaType> type;
  SK_CHECK(check(no_object_is_failure(MFCreateMediaType(type.put()), type), "could not describe the video"));
  SK_CHECK(check(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)));
  SK_CHECK(check(type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264)));
  SK_CHECK(check(type->SetUINT32(MF_MT_AVG_BITRATE, s.bit_rate)));
  SK_CHECK(describe_frames(type.get(), s));
  SK_CHECK(check(type->SetUINT32(MF_MT_MPEG2_PROFILE, eAVEncH264VProfile_Main)));
  // Colour details are hints: an encoder that will not take them still codes.
  type->SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT709);
  type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_16_235);
  return type;
}

Result<Com<IMFMediaType>> input_type(const EncoderSettings& s) {
  Com<IMFMediaType> type;
  SK_CHECK(check(no_object_is_failure(MFCreateMediaType(type.put()), type), "could not describe the picture"));
  SK_CHECK(check(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)));
  SK_CHECK(check(type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12)));
  SK_CHECK(describe_frames(type.get(), s));
  return type;
}

// One configured encoder. It keeps no activation object: ending it is the three
// end-of-stream messages and the release of what it holds.
class MediaFoundationEncoder final : public EncoderTransform {
 public:
  MediaFoundationEncoder(std::unique_ptr<windows::ComApartment> com, std::string name, Com<IMFTransform> transform,
                         Com<ICodecAPI> codec, Com<IMFMediaEventGenerator> events, DWORD output_buffer_size,
                         bool provides_samples)
      : com_(std::move(com)),
        name_(std::move(name)),
        transform_(std::move(transform)),
        codec_(std::move(codec)),
        events_(std::move(events)),
        output_buffer_size_(output_buffer_size),
        provides_samples_(provides_samples) {}

  const std::string& name() const override { return name_; }
  bool has_codec_settings() const override { return bool(codec_); }
  void force_keyframe() override {
    if (codec_) set_ui4(codec_.get(), CODECAPI_AVEncVideoForceKeyFrame, 1);
  }
  void set_mean_bit_rate(std::uint32_t bits_per_second) override {
    if (codec_) set_ui4(codec_.get(), CODECAPI_AVEncCommonMeanBitRate, bits_per_second);
  }

  Result<void> process_input(std::span<const std::uint8_t> nv12, std::int64_t time_100ns,
                             std::int64_t duration_100ns) override {
    const DWORD length = DWORD(nv12.size());
    Com<IMFMediaBuffer> buffer;
    SK_CHECK(check(no_object_is_failure(MFCreateMemoryBuffer(length, buffer.put()), buffer),
                   "could not make room for a picture"));
    BYTE* p = nullptr;
    SK_CHECK(check(no_object_is_failure(buffer->Lock(&p, nullptr, nullptr), p), "could not fill a picture"));
    std::memcpy(p, nv12.data(), nv12.size());
    SK_CHECK(check(buffer->Unlock(), "could not fill a picture"));
    SK_CHECK(check(buffer->SetCurrentLength(length), "could not fill a picture"));
    Com<IMFSample> sample;
    SK_CHECK(check(no_object_is_failure(MFCreateSample(sample.put()), sample), "could not make a picture"));
    SK_CHECK(check(sample->AddBuffer(buffer.get())));
    SK_CHECK(check(sample->SetSampleTime(time_100ns)));
    SK_CHECK(check(sample->SetSampleDuration(duration_100ns)));
    return check(transform_->ProcessInput(0, sample.get(), 0), "the encoder would not take a picture");
  }

  Result<TransformOutput> process_output(std::vector<std::uint8_t>& out) override {
    out.clear();
    Com<IMFSample> ours;
    if (!provides_samples_) {
      if (!output_buffer_)
        SK_CHECK(check(no_object_is_failure(MFCreateMemoryBuffer(output_buffer_size_, output_buffer_.put()), output_buffer_),
                       "could not make room for a compressed frame"));
      SK_CHECK(check(output_buffer_->SetCurrentLength(0), "could not make room for a compressed frame"));
      SK_CHECK(check(no_object_is_failure(MFCreateSample(ours.put()), ours), "could not make a frame"));
      SK_CHECK(check(ours->AddBuffer(output_buffer_.get()), "could not make a frame"));
    }
    MFT_OUTPUT_DATA_BUFFER data{};
    data.dwStreamID = 0;
    data.pSample = ours.get();
    DWORD status = 0;
    const HRESULT hr = transform_->ProcessOutput(0, 1, &data, &status);
    if (data.pEvents) data.pEvents->Release();
    // A sample the encoder made is ours to release; our own stays with `ours`.
    Com<IMFSample> sample = provides_samples_ ? Com<IMFSample>(data.pSample) : ours;
    if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return TransformOutput{TransformOutput::Kind::NeedMoreInput, {}};
    if (hr == MF_E_TRANSFORM_STREAM_CHANGE) return TransformOutput{TransformOutput::Kind::StreamChange, {}};
    if (FAILED(hr)) return Error("a frame did not compress: " + hr_text(hr));
    if (!sample) return TransformOutput{TransformOutput::Kind::NoSample, {}};

    Com<IMFMediaBuffer> contiguous;
    SK_CHECK(check(no_object_is_failure(sample->ConvertToContiguousBuffer(contiguous.put()), contiguous),
                   "a compressed frame arrived in pieces"));
    BYTE* p = nullptr;
    DWORD length = 0;
    SK_CHECK(check(no_object_is_failure(contiguous->Lock(&p, nullptr, &length), p),
                   "could not read a compressed frame"));
    out.assign(p, p + length);
    SK_CHECK(check(contiguous->Unlock(), "could not read a compressed frame"));
    TransformOutput o{TransformOutput::Kind::Sample, {}};
    LONGLONG time = 0;
    if (SUCCEEDED(sample->GetSampleTime(&time))) o.time_100ns = time;
    return o;
  }

  Result<void> take_offered_output_type() override {
    Com<IMFMediaType> type;
    SK_CHECK(check(no_object_is_failure(transform_->GetOutputAvailableType(0, 0, type.put()), type),
                   "the encoder changed its mind and would not say to what"));
    return check(transform_->SetOutputType(0, type.get(), 0), "the encoder changed to something it would not accept");
  }

  std::vector<std::uint8_t> sequence_header() override {
    Com<IMFMediaType> type;
    if (FAILED(no_object_is_failure(transform_->GetOutputCurrentType(0, type.put()), type))) return {};
    UINT32 size = 0;
    if (FAILED(type->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &size)) || size == 0) return {};
    std::vector<std::uint8_t> blob(size);
    UINT32 got = 0;
    if (FAILED(type->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, blob.data(), size, &got))) return {};
    blob.resize(std::min(got, size));
    return blob;
  }

  bool asynchronous() const override { return bool(events_); }

  Result<std::optional<int>> next_event() override {
    if (!events_) return std::optional<int>();
    Com<IMFMediaEvent> event;
    const HRESULT hr = no_object_is_failure(events_->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()), event);
    if (hr == MF_E_NO_EVENTS_AVAILABLE) return std::optional<int>();
    SK_CHECK(check(hr));
    MediaEventType type = MEUnknown;
    // An event whose type cannot be read counts as one that is ignored.
    if (FAILED(event->GetType(&type))) type = MEUnknown;
    return std::optional<int>(int(type));
  }

  void end_stream() override {
    transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
    transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
    transform_->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
  }

 private:
  // First in, last out: COM stays entered until every object below is released.
  std::unique_ptr<windows::ComApartment> com_;
  std::string name_;
  Com<IMFTransform> transform_;
  Com<ICodecAPI> codec_;
  Com<IMFMediaEventGenerator> events_;
  DWORD output_buffer_size_ = 0;
  bool provides_samples_ = false;
  Com<IMFMediaBuffer> output_buffer_;
};

// Every step after activation; the caller shuts the transform down when one fails.
Result<std::unique_ptr<EncoderTransform>> configure(std::unique_ptr<windows::ComApartment>& com,
                                                    const std::string& name, const Com<IMFTransform>& t,
                                                    const EncoderSettings& s) {
  Com<IMFMediaEventGenerator> events;
  Com<IMFAttributes> attributes;
  if (SUCCEEDED(no_object_is_failure(t->GetAttributes(attributes.put()), attributes))) {
    UINT32 async = 0;
    if (SUCCEEDED(attributes->GetUINT32(MF_TRANSFORM_ASYNC, &async)) && async == 1) {
      SK_CHECK(check(attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1), "could not unlock this encoder"));
      // Without an event generator it is driven as a synchronous one.
      if (FAILED(t.query(events))) events.reset();
    }
    attributes->SetUINT32(MF_LOW_LATENCY, 1);
  }
  Com<ICodecAPI> codec;
  // strmif.h gives ICodecAPI no __uuidof, so its IID is named.
  if (FAILED(t->QueryInterface(IID_ICodecAPI, codec.put_void()))) codec.reset();
  if (codec) set_ui4(codec.get(), CODECAPI_AVEncVideoTemporalLayerCount, 2);

  SK_TRY(Com<IMFMediaType> out, output_type(s));
  SK_CHECK(check(t->SetOutputType(0, out.get(), 0), "this encoder will not produce H.264 at that size"));
  SK_TRY(Com<IMFMediaType> in, input_type(s));
  SK_CHECK(check(t->SetInputType(0, in.get(), 0), "this encoder will not take the picture we can give it"));

  if (codec) {
    VARIANT low_latency;
    VariantInit(&low_latency);
    low_latency.vt = VT_BOOL;
    low_latency.boolVal = VARIANT_TRUE;
    set_codec_value(codec.get(), CODECAPI_AVLowLatencyMode, low_latency);
    set_ui4(codec.get(), CODECAPI_AVEncCommonRateControlMode, eAVEncCommonRateControlMode_CBR);
    set_ui4(codec.get(), CODECAPI_AVEncCommonMeanBitRate, s.bit_rate);
    set_ui4(codec.get(), CODECAPI_AVEncMPVGOPSize, std::uint32_t(s.fps) * 10);
  }

  MFT_OUTPUT_STREAM_INFO info{};
  SK_CHECK(check(t->GetOutputStreamInfo(0, &info), "this encoder would not say how big its output is"));
  const DWORD size = std::max<DWORD>(info.cbSize, s.width * s.height);
  const bool provides = (info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0;

  SK_CHECK(check(t->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0)));
  SK_CHECK(check(t->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0)));
  SK_CHECK(check(t->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0)));

  return std::unique_ptr<EncoderTransform>(
      new MediaFoundationEncoder(std::move(com), name, t, std::move(codec), std::move(events), size, provides));
}

}  // namespace

void shutdown_and_release(Com<IMFTransform>& transform, Com<IMFActivate>& activate) {
  windows::shut_down_transform(transform.get(), activate.get());
  transform.reset();
  activate.reset();
}

std::string encoder_name(IMFActivate* activate) {
  LPWSTR text = nullptr;
  UINT32 length = 0;
  if (FAILED(activate->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &text, &length)) || !text)
    return "an unnamed encoder";
  std::string name = windows::utf8_of(std::wstring_view(text, length));
  CoTaskMemFree(text);
  return name;
}

Result<std::unique_ptr<EncoderTransform>> open_media_foundation_encoder(const Com<IMFActivate>& activate,
                                                                       const std::string& name,
                                                                       const EncoderSettings& s) {
  auto com = std::make_unique<windows::ComApartment>();
  Com<IMFTransform> t;
  const HRESULT hr = no_object_is_failure(activate->ActivateObject(__uuidof(IMFTransform), t.put_void()), t);
  if (FAILED(hr)) {
    t.reset();
    activate->ShutdownObject();
    return Error(name + ": " + hr_text(hr));
  }
  auto encoder = configure(com, name, t, s);
  if (!encoder) {
    Com<IMFActivate> a = activate;
    shutdown_and_release(t, a);
  }
  return encoder;
}

std::vector<EncoderCandidate> media_foundation_candidates(std::vector<Com<IMFActivate>> list) {
  std::vector<EncoderCandidate> out;
  out.reserve(list.size());
  for (Com<IMFActivate>& a : list) {
    std::string name = encoder_name(a.get());
    out.push_back({name, [a = std::move(a), name](const EncoderSettings& s) {
                     return open_media_foundation_encoder(a, name, s);
                   }});
  }
  return out;
}

}  // namespace sk::capture
