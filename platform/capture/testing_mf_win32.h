#pragma once
// A scripted Media Foundation encoder and its activation object, for tests of
// the encoder bodies where Windows lists no encoder (wine). Media Foundation's
// own attribute stores, media types, buffers and samples do the rest.

#include "platform/capture/encoders_mf_win32.h"

#include <codecapi.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/base/com_win32.h"
#include "platform/windows/testing/unsupported_transform_win32.h"

namespace sk::capture::mf_testing {

// Fakes alive; every test ends with none.
inline std::atomic<int> live_fakes{0};

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

// An attribute store that forwards to Media Foundation's own, refusing the keys in `refuse`.
template <class I>
class AttributeStore : public I {
 public:
  AttributeStore() {
    MFCreateAttributes(inner_.put(), 0);
    ++live_fakes;
  }
  virtual ~AttributeStore() { --live_fakes; }

  std::map<GUID, HRESULT, GuidLess> refuse;
  IMFAttributes* store() const { return inner_.get(); }

  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetItem(REFGUID k, PROPVARIANT* v) override { return inner_->GetItem(k, v); }
  HRESULT STDMETHODCALLTYPE GetItemType(REFGUID k, MF_ATTRIBUTE_TYPE* t) override { return inner_->GetItemType(k, t); }
  HRESULT STDMETHODCALLTYPE CompareItem(REFGUID k, REFPROPVARIANT v, WINBOOL* r) override {
    return inner_->CompareItem(k, v, r);
  }
  HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* o, MF_ATTRIBUTES_MATCH_TYPE m, WINBOOL* r) override {
    return inner_->Compare(o, m, r);
  }
  HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID k, UINT32* v) override { return inner_->GetUINT32(k, v); }
  HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID k, UINT64* v) override { return inner_->GetUINT64(k, v); }
  HRESULT STDMETHODCALLTYPE GetDouble(REFGUID k, double* v) override { return inner_->GetDouble(k, v); }
  HRESULT STDMETHODCALLTYPE GetGUID(REFGUID k, GUID* v) override { return inner_->GetGUID(k, v); }
  HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID k, UINT32* n) override { return inner_->GetStringLength(k, n); }
  HRESULT STDMETHODCALLTYPE GetString(REFGUID k, LPWSTR s, UINT32 n, UINT32* l) override {
    return inner_->GetString(k, s, n, l);
  }
  HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID k, LPWSTR* s, UINT32* l) override {
    return inner_->GetAllocatedString(k, s, l);
  }
  HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID k, UINT32* n) override { return inner_->GetBlobSize(k, n); }
  HRESULT STDMETHODCALLTYPE GetBlob(REFGUID k, UINT8* b, UINT32 n, UINT32* got) override {
    return inner_->GetBlob(k, b, n, got);
  }
  HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID k, UINT8** b, UINT32* n) override {
    return inner_->GetAllocatedBlob(k, b, n);
  }
  HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID k, REFIID r, LPVOID* p) override { return inner_->GetUnknown(k, r, p); }
  HRESULT STDMETHODCALLTYPE SetItem(REFGUID k, REFPROPVARIANT v) override {
    return refused(k) ? refuse[k] : inner_->SetItem(k, v);
  }
  HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID k) override { return inner_->DeleteItem(k); }
  HRESULT STDMETHODCALLTYPE DeleteAllItems() override { return inner_->DeleteAllItems(); }
  HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID k, UINT32 v) override {
    return refused(k) ? refuse[k] : inner_->SetUINT32(k, v);
  }
  HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID k, UINT64 v) override {
    return refused(k) ? refuse[k] : inner_->SetUINT64(k, v);
  }
  HRESULT STDMETHODCALLTYPE SetDouble(REFGUID k, double v) override {
    return refused(k) ? refuse[k] : inner_->SetDouble(k, v);
  }
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID k, REFGUID v) override {
    return refused(k) ? refuse[k] : inner_->SetGUID(k, v);
  }
  HRESULT STDMETHODCALLTYPE SetString(REFGUID k, LPCWSTR v) override {
    return refused(k) ? refuse[k] : inner_->SetString(k, v);
  }
  HRESULT STDMETHODCALLTYPE SetBlob(REFGUID k, const UINT8* b, UINT32 n) override {
    return refused(k) ? refuse[k] : inner_->SetBlob(k, b, n);
  }
  HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID k, IUnknown* u) override {
    return refused(k) ? refuse[k] : inner_->SetUnknown(k, u);
  }
  HRESULT STDMETHODCALLTYPE LockStore() override { return inner_->LockStore(); }
  HRESULT STDMETHODCALLTYPE UnlockStore() override { return inner_->UnlockStore(); }
  HRESULT STDMETHODCALLTYPE GetCount(UINT32* n) override { return inner_->GetCount(n); }
  HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 i, GUID* k, PROPVARIANT* v) override {
    return inner_->GetItemByIndex(i, k, v);
  }
  HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* d) override { return inner_->CopyAllItems(d); }

 protected:
  bool refused(REFGUID k) const { return refuse.count(k) != 0; }

  std::atomic<ULONG> refs_{1};
  windows::Com<IMFAttributes> inner_;
};

class FakeAttributes final : public AttributeStore<IMFAttributes> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFAttributes)) {
      *out = static_cast<IMFAttributes*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
};

// One codec setting as the encoder received it.
struct CodecValue {
  GUID property;
  VARTYPE type;
  ULONG ui4;
  VARIANT_BOOL flag;
};

// One picture as the encoder received it.
struct FedPicture {
  std::vector<std::uint8_t> bytes;
  LONGLONG time = 0, duration = 0;
};

// One scripted answer of ProcessOutput.
struct ScriptedOutput {
  HRESULT result = S_OK;
  std::vector<std::uint8_t> bytes;
  std::optional<LONGLONG> time;
  bool no_sample = false;  // success without a sample (when the encoder provides them)
  bool with_events = false;  // hands back a collection of events beside the sample
};

// An empty event collection, counted so that a test sees it released.
class FakeEvents final : public IMFCollection {
 public:
  FakeEvents() { ++live_fakes; }
  ~FakeEvents() { --live_fakes; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    *out = nullptr;
    if (riid != __uuidof(IUnknown) && riid != __uuidof(IMFCollection)) return E_NOINTERFACE;
    *out = static_cast<IMFCollection*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetElementCount(DWORD* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetElement(DWORD, IUnknown**) override { return E_INVALIDARG; }
  HRESULT STDMETHODCALLTYPE AddElement(IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveElement(DWORD, IUnknown**) override { return E_INVALIDARG; }
  HRESULT STDMETHODCALLTYPE InsertElementAt(DWORD, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveAllElements() override { return S_OK; }

 private:
  std::atomic<ULONG> refs_{1};
};

class FakeMft final : public windows::testing::UnsupportedTransform,
                            public ICodecAPI,
                            public IMFMediaEventGenerator,
                            public IMFShutdown {
 public:
  FakeMft() : attributes(new FakeAttributes) { ++live_fakes; }
  ~FakeMft() { --live_fakes; }

  // What it offers.
  bool codec_api = true;
  bool event_generator = false;
  HRESULT codec_refusal = S_OK;  // answer of every SetValue
  MFT_OUTPUT_STREAM_INFO info{0, 0, 0};
  windows::Com<FakeAttributes> attributes;
  windows::Com<IMFMediaType> offered;  // the type offered after a stream change
  // Calls by name ("SetOutputType", "FLUSH", ...) that fail with the given result.
  std::map<std::string, HRESULT> fail;
  std::deque<ScriptedOutput> outputs;
  std::deque<MediaEventType> events;
  std::function<void()> after_input;

  // What it was asked.
  std::vector<std::string> calls;
  std::vector<CodecValue> codec_values;
  std::vector<FedPicture> fed;
  std::vector<IMFMediaBuffer*> output_buffers;  // identities only, never used
  std::vector<DWORD> output_buffer_sizes;
  windows::Com<IMFMediaType> output_type, input_type;
  int shutdowns = 0;

  void make_asynchronous() {
    attributes->SetUINT32(MF_TRANSFORM_ASYNC, 1);
    event_generator = true;
  }

  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    *out = nullptr;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFTransform))
      *out = static_cast<IMFTransform*>(this);
    else if (riid == IID_ICodecAPI && codec_api)
      *out = static_cast<ICodecAPI*>(this);
    else if (riid == __uuidof(IMFMediaEventGenerator) && event_generator)
      *out = static_cast<IMFMediaEventGenerator*>(this);
    else if (riid == __uuidof(IMFShutdown))
      *out = static_cast<IMFShutdown*>(this);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

  // IMFTransform
  HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* out) override {
    if (const HRESULT hr = step("GetOutputStreamInfo"); FAILED(hr)) return hr;
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    *out = info;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** out) override {
    *out = attributes.get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** out) override {
    *out = nullptr;
    if (const HRESULT hr = step("GetOutputAvailableType"); FAILED(hr)) return hr;
    if (stream != 0 || index != 0 || !offered) return MF_E_NO_MORE_TYPES;
    *out = offered.get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) override {
    if (const HRESULT hr = step("SetInputType"); FAILED(hr)) return hr;
    if (stream != 0 || flags != 0) return E_INVALIDARG;
    type->AddRef();
    *input_type.put() = type;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetOutputType(DWORD stream, IMFMediaType* type, DWORD flags) override {
    if (const HRESULT hr = step("SetOutputType"); FAILED(hr)) return hr;
    if (stream != 0 || flags != 0) return E_INVALIDARG;
    type->AddRef();
    *output_type.put() = type;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD stream, IMFMediaType** out) override {
    *out = nullptr;
    if (stream != 0 || !output_type) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *out = output_type.get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override {
    const char* name = message == MFT_MESSAGE_COMMAND_FLUSH               ? "FLUSH"
                       : message == MFT_MESSAGE_NOTIFY_BEGIN_STREAMING    ? "BEGIN_STREAMING"
                       : message == MFT_MESSAGE_NOTIFY_START_OF_STREAM    ? "START_OF_STREAM"
                       : message == MFT_MESSAGE_NOTIFY_END_OF_STREAM      ? "END_OF_STREAM"
                       : message == MFT_MESSAGE_NOTIFY_END_STREAMING      ? "END_STREAMING"
                                                                          : "another message";
    if (const HRESULT hr = step(name); FAILED(hr)) return hr;
    return param == 0 ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) override {
    if (const HRESULT hr = step("ProcessInput"); FAILED(hr)) return hr;
    if (stream != 0 || flags != 0 || !sample) return E_INVALIDARG;
    FedPicture p;
    sample->GetSampleTime(&p.time);
    sample->GetSampleDuration(&p.duration);
    windows::Com<IMFMediaBuffer> b;
    if (FAILED(sample->ConvertToContiguousBuffer(b.put()))) return E_UNEXPECTED;
    BYTE* data = nullptr;
    DWORD length = 0;
    b->Lock(&data, nullptr, &length);
    p.bytes.assign(data, data + length);
    b->Unlock();
    fed.push_back(std::move(p));
    if (after_input) after_input();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* out,
                                          DWORD* status) override {
    calls.push_back("ProcessOutput");
    if (flags != 0 || count != 1 || out->dwStreamID != 0) return E_INVALIDARG;
    *status = 0;
    const bool provides = (info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0;
    if (provides != (out->pSample == nullptr)) return E_INVALIDARG;
    if (!provides) {
      windows::Com<IMFMediaBuffer> b;
      out->pSample->GetBufferByIndex(0, b.put());
      DWORD max = 0;
      b->GetMaxLength(&max);
      output_buffers.push_back(b.get());
      output_buffer_sizes.push_back(max);
    }
    if (outputs.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    ScriptedOutput o = std::move(outputs.front());
    outputs.pop_front();
    if (o.with_events) out->pEvents = new FakeEvents;
    if (FAILED(o.result)) return o.result;
    windows::Com<IMFSample> sample;
    if (provides) {
      if (o.no_sample) return S_OK;
      MFCreateSample(sample.put());
      windows::Com<IMFMediaBuffer> b;
      MFCreateMemoryBuffer(DWORD(o.bytes.size()), b.put());
      sample->AddBuffer(b.get());
    } else {
      out->pSample->AddRef();
      *sample.put() = out->pSample;
    }
    windows::Com<IMFMediaBuffer> b;
    sample->GetBufferByIndex(0, b.put());
    BYTE* data = nullptr;
    DWORD max = 0;
    b->Lock(&data, &max, nullptr);
    if (o.bytes.size() > max) {
      b->Unlock();
      return MF_E_BUFFERTOOSMALL;
    }
    std::memcpy(data, o.bytes.data(), o.bytes.size());
    b->Unlock();
    b->SetCurrentLength(DWORD(o.bytes.size()));
    if (o.time) sample->SetSampleTime(*o.time);
    if (provides) out->pSample = sample.detach();
    return S_OK;
  }

  // ICodecAPI
  HRESULT STDMETHODCALLTYPE IsSupported(const GUID*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsModifiable(const GUID*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetParameterRange(const GUID*, VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetParameterValues(const GUID*, VARIANT**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDefaultValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetValue(const GUID* api, VARIANT* v) override {
    codec_values.push_back({*api, v->vt, v->vt == VT_UI4 ? v->ulVal : 0, v->vt == VT_BOOL ? v->boolVal : VARIANT_FALSE});
    return codec_refusal;
  }
  HRESULT STDMETHODCALLTYPE RegisterForEvent(const GUID*, LONG_PTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnregisterForEvent(const GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetAllDefaults() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetValueWithNotify(const GUID*, VARIANT*, GUID**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetAllDefaultsWithNotify(GUID**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAllSettings(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetAllSettings(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetAllSettingsWithNotify(IStream*, GUID**, ULONG*) override { return E_NOTIMPL; }

  // IMFMediaEventGenerator
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** out) override {
    *out = nullptr;
    if (const HRESULT hr = step("GetEvent"); FAILED(hr)) return hr;
    if (flags != MF_EVENT_FLAG_NO_WAIT) return E_INVALIDARG;  // a wait would hang the capture
    if (events.empty()) return MF_E_NO_EVENTS_AVAILABLE;
    const MediaEventType type = events.front();
    events.pop_front();
    return MFCreateMediaEvent(type, GUID_NULL, S_OK, nullptr, out);
  }
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback*, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult*, IMFMediaEvent**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType, REFGUID, HRESULT, const PROPVARIANT*) override {
    return E_NOTIMPL;
  }

  // IMFShutdown
  HRESULT STDMETHODCALLTYPE Shutdown() override {
    ++shutdowns;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetShutdownStatus(MFSHUTDOWN_STATUS*) override { return E_NOTIMPL; }

 private:
  // Records a call and answers its scripted failure, if any.
  HRESULT step(const std::string& name) {
    calls.push_back(name);
    const auto f = fail.find(name);
    return f == fail.end() ? S_OK : f->second;
  }

  std::atomic<ULONG> refs_{1};
};

class FakeActivate final : public AttributeStore<IMFActivate> {
 public:
  explicit FakeActivate(windows::Com<FakeMft> t, const wchar_t* name = nullptr) : transform(std::move(t)) {
    if (name) SetString(MFT_FRIENDLY_NAME_Attribute, name);
  }

  windows::Com<FakeMft> transform;
  HRESULT activation = S_OK;
  int shutdowns = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFAttributes) || riid == __uuidof(IMFActivate)) {
      *out = static_cast<IMFActivate*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ActivateObject(REFIID riid, void** out) override {
    *out = nullptr;
    if (FAILED(activation)) return activation;
    return transform->QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE ShutdownObject() override {
    ++shutdowns;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DetachObject() override { return E_NOTIMPL; }
};

}  // namespace sk::capture::mf_testing
