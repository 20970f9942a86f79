#pragma once
// An owning pointer for COM interfaces, so that every way out of a set-up releases
// what it made, and the one way a failed COM call becomes an error. Windows only.

// winsock2.h before windows.h: helpers.h brings in Asio, which needs it so.
#include <winsock2.h>
#include <windows.h>
#include <unknwn.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/base/error.h"
#include "platform/windows/base/helpers.h"
#include "platform/windows/base/win32_text.h"

namespace sk::windows {

template <class T>
class Com {
 public:
  Com() = default;
  // Takes over one reference.
  explicit Com(T* p) : p_(p) {}
  Com(const Com& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Com& operator=(Com o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Com() { reset(); }

  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For a call's out-parameter: what was held is released first.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  T* detach() { return std::exchange(p_, nullptr); }

  template <class U>
  HRESULT query(Com<U>& out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(__uuidof(U), out.put_void());
  }

 private:
  T* p_ = nullptr;
};

// The system's description of a failed call; an HRESULT the system has no words for
// is shown in hexadecimal, as Windows' own tools show it.
inline std::string hr_text(HRESULT hr) {
  std::string m = system_message(static_cast<DWORD>(hr));
  if (m.rfind("Windows error ", 0) == 0) m = fmt::format("error 0x{:08X}", static_cast<std::uint32_t>(hr));
  return m;
}

// "{context} ({the system's description})".
inline Error hr_error(std::string_view context, HRESULT hr) { return hresult_error(context, hr_text(hr)); }

// A call that succeeded but handed back no object counts as failed with E_POINTER.
// The object (a Com or a plain pointer) is taken by reference and read only here, after
// the call beside it has filled it: passed by value it might be read first.
template <class Object>
HRESULT no_object_is_failure(HRESULT hr, const Object& object) {
  return SUCCEEDED(hr) && !object ? E_POINTER : hr;
}
// The same with the generic failure code, where a missing object is a failure of the
// call like any other rather than a bad pointer of ours.
template <class Object>
HRESULT no_object_is_generic_failure(HRESULT hr, const Object& object) {
  return SUCCEEDED(hr) && !object ? E_FAIL : hr;
}

}  // namespace sk::windows
