#pragma once
// A value that is never destroyed, for what threads that run to the process's end read: a
// session's, the pipe server's, the Bluetooth thread may still be at work after main has
// returned and the statics are being destroyed. The JSON tables keep their parts in one, so
// every table made as a function-local static has it; any other such static is made a Kept.
// What it holds stays reachable from the static, so no leak is reported.

#include <new>
#include <utility>

namespace sk {

template <typename T>
class Kept {
 public:
  template <typename... A>
  explicit Kept(A&&... args) {
    ::new (static_cast<void*>(&value_)) T(std::forward<A>(args)...);
  }
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  // Leaves the value as it is.
  ~Kept() {}

  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }
  T& operator*() { return value_; }
  const T& operator*() const { return value_; }

 private:
  union {
    T value_;
  };
};

}  // namespace sk
