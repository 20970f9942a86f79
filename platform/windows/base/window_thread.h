#pragma once
// A hidden window made on a thread of its own, whose messages are handled there until
// the object goes. The clipboard listener and the tray icon each keep one. Windows only.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "core/base/error.h"

namespace sk::windows {

class WindowThread {
 public:
  // A message the window does not handle gives false, and goes to DefWindowProcW.
  using Handler = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT&)>;
  struct Options {
    std::string thread_name;
    const wchar_t* window_class = nullptr;
    bool message_only = true;  // else a top-level window that is never shown
    // Run on the window's thread, after it is made and before it goes.
    std::function<Status(HWND)> on_made;
    std::function<void(HWND)> on_destroy;
  };

  static Result<std::unique_ptr<WindowThread>> start(Options options, Handler handler);
  ~WindowThread();  // closes the window and waits for the thread

  HWND window() const;

  struct Impl;

 private:
  explicit WindowThread(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sk::windows
