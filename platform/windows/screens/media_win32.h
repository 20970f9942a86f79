#pragma once
// Media Foundation is started once per process, by whoever needs it first, and
// never shut down: encoders, decoders and probes run on several threads.
// Windows only.

#include <winsock2.h>  // before windows.h, as Asio (through com_win32.h) needs
#include <windows.h>
#include <mftransform.h>
#include <strmif.h>

#include "core/base/error.h"

namespace sk::windows {

// MFStartup the first time (a failure is logged then); later calls answer what the first one did.
Result<void> start_media_foundation();

// Sets one codec property (ICodecAPI); a refusal is only logged, at debug. The value
// is cleared either way.
void set_codec_value(ICodecAPI* codec, const GUID& property, VARIANT& value);

// Ends a transform: its IMFShutdown when it has one, then the activation's ShutdownObject
// when there is one; every failure ignored. Releasing both is the caller's, in its order.
void shut_down_transform(IMFTransform* transform, IMFActivate* activation);

// COM for the calling thread, multithreaded, for the life of the object.
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool entered_ = false;
};

}  // namespace sk::windows
