#include "platform/windows/screens/media_win32.h"

#include <mfapi.h>
#include <mfidl.h>
#include <objbase.h>
#include <oleauto.h>

#include <mutex>
#include <optional>

#include "core/base/log.h"
#include "platform/windows/base/com_win32.h"

namespace sk::windows {

Result<void> start_media_foundation() {
  static std::once_flag once;
  static HRESULT started = E_FAIL;
  std::call_once(once, [] {
    // No socket support: nothing here streams from the network through Media Foundation.
    started = MFStartup(MF_VERSION, MFSTARTUP_LITE);
    if (FAILED(started))
      log::warn("skerrivale_platform::windows_capture", "Media Foundation would not start: {}",
                hr_text(started));
  });
  if (FAILED(started)) return hr_error("Media Foundation did not start", started);
  return {};
}

void set_codec_value(ICodecAPI* codec, const GUID& property, VARIANT& value) {
  if (const HRESULT hr = codec->SetValue(&property, &value); FAILED(hr))
    log::debug("skerrivale_platform::windows_capture", "the codec refused a setting: {}", hr_text(hr));
  VariantClear(&value);
}

void shut_down_transform(IMFTransform* transform, IMFActivate* activation) {
  if (transform) {
    Com<IMFShutdown> shutdown;
    if (SUCCEEDED(transform->QueryInterface(__uuidof(IMFShutdown), shutdown.put_void())) && shutdown)
      shutdown->Shutdown();
  }
  if (activation) activation->ShutdownObject();
}

// S_FALSE (already entered) must be balanced too; RPC_E_CHANGED_MODE must not.
ComApartment::ComApartment() : entered_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
ComApartment::~ComApartment() {
  if (entered_) CoUninitialize();
}

}  // namespace sk::windows
