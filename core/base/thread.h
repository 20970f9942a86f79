#pragma once
// Named threads. The name is kept for logs in a thread-local; the name the
// system shows is cut to Linux's 15 bytes.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace sk {

// The current thread's name: the one given at spawn or by set_thread_name, cut to
// 128 bytes on a character boundary; "main" for the main thread, "unnamed" otherwise.
std::string current_thread_name();
void set_thread_name(std::string_view name);

// The same name for a fault handler, which may not allocate.
const char* signal_safe_thread_name();
// Gives the calling thread an alternate stack for signal handlers, so a fault
// from a used-up stack is still handled; kept until the thread ends. Spawned
// threads get one by themselves.
void set_up_signal_stack();

// The longest prefix of name that fits in 15 bytes without splitting a UTF-8 sequence.
std::string os_thread_name(std::string_view name);

class Thread {
 public:
  Thread();
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // A thread still joinable here is detached: never block in a destructor.
  ~Thread();

  // Starts a thread with this name and, when non-zero, this stack size in bytes.
  static Result<Thread> spawn(std::string name, std::function<void()> body,
                              std::size_t stack_size = 0);

  bool joinable() const { return handle_ != nullptr; }
  void join();
  void detach();

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace sk
