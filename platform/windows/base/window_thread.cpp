#include "platform/windows/base/window_thread.h"

#include <future>

#include "core/base/thread.h"
#include "platform/windows/base/win32_text.h"

namespace sk::windows {

struct WindowThread::Impl {
  Options options;
  Handler handler;
  HWND window = nullptr;
  Thread thread;

  static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    if (!self) return DefWindowProcW(w, msg, wp, lp);
    if (msg == WM_CLOSE) {
      DestroyWindow(w);
      return 0;
    }
    if (msg == WM_DESTROY) {
      if (self->options.on_destroy) self->options.on_destroy(w);
      PostQuitMessage(0);
      return 0;
    }
    LRESULT result = 0;
    if (self->handler && self->handler(w, msg, wp, lp, result)) return result;
    return DefWindowProcW(w, msg, wp, lp);
  }

  void run(std::promise<Status>& made) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Impl::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = options.window_class;
    RegisterClassExW(&wc);  // a second object of the same kind finds the class there already
    HWND w = CreateWindowExW(options.message_only ? 0 : WS_EX_TOOLWINDOW, options.window_class, L"Skerrivale",
                             options.message_only ? 0 : WS_POPUP, 0, 0, 0, 0,
                             options.message_only ? HWND_MESSAGE : nullptr, nullptr, wc.hInstance, nullptr);
    if (!w) {
      made.set_value(last_error("making a window for " + options.thread_name));
      return;
    }
    if (options.on_made) {
      if (auto st = options.on_made(w); !st) {
        DestroyWindow(w);
        made.set_value(std::move(st));
        return;
      }
    }
    SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    window = w;
    made.set_value(Status{});
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
};

WindowThread::WindowThread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WindowThread::~WindowThread() {
  if (impl_->window) PostMessageW(impl_->window, WM_CLOSE, 0, 0);
  if (impl_->thread.joinable()) impl_->thread.join();
}

HWND WindowThread::window() const { return impl_->window; }

Result<std::unique_ptr<WindowThread>> WindowThread::start(Options options, Handler handler) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->handler = std::move(handler);
  std::promise<Status> made;
  auto ready = made.get_future();
  Impl* raw = impl.get();
  auto thread = Thread::spawn(impl->options.thread_name, [raw, &made] { raw->run(made); });
  if (!thread) return std::move(thread).error().wrap("starting " + impl->options.thread_name);
  impl->thread = std::move(*thread);
  if (auto st = ready.get(); !st) {
    impl->thread.join();
    return std::move(st).error();
  }
  return std::unique_ptr<WindowThread>(new WindowThread(std::move(impl)));
}

}  // namespace sk::windows
