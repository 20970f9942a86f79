#pragma once
// Win32 handles and errors without windows.h: a handle is a plain pointer, closed by
// its owner; an error carries the system's own text and code.

#include "core/base/error.h"

namespace sk::windows {

using NativeHandle = void*;

// The system's text for a Win32 error code, lower-cased, with the code:
// "access is denied. (os error 5)".
Error win32_error(unsigned long code);
// The same for GetLastError().
Error last_win32_error();

// Closes what it holds.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(NativeHandle h) : h_(h) {}
  OwnedHandle(OwnedHandle&& o) noexcept : h_(o.release()) {}
  OwnedHandle& operator=(OwnedHandle&& o) noexcept;
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  NativeHandle get() const { return h_; }
  bool valid() const;
  NativeHandle release();
  void reset();

 private:
  NativeHandle h_ = nullptr;
};

}  // namespace sk::windows
