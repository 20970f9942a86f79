#include "platform/windows/clipboard/clipboard_win32.h"

// Before windows.h: it brings asio, which wants winsock2.h first.
#include "platform/windows/base/helpers.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/clipboard/png.h"
#include "platform/windows/clipboard/clipboard_formats.h"
#include "core/sys/wide.h"
#include "platform/windows/base/win32_text.h"
#include "platform/windows/base/window_thread.h"

namespace sk::windows {

namespace {

constexpr wchar_t kWindowClass[] = L"SkerrivaleClipboardListener";

UINT registered(const wchar_t* name) { return RegisterClipboardFormatW(name); }

// Open for the calling thread; another program may hold it for a moment.
class Opened {
 public:
  static Result<Opened> open(HWND owner) {
    for (int attempt = 0; attempt < 6; ++attempt) {
      if (OpenClipboard(owner)) return Opened();
      if (attempt < 5) Sleep(5);
    }
    return last_error("the clipboard is held by another program");
  }
  Opened(Opened&& o) noexcept : open_(std::exchange(o.open_, false)) {}
  Opened& operator=(Opened&&) = delete;
  ~Opened() {
    if (open_) CloseClipboard();
  }

 private:
  Opened() = default;
  bool open_ = true;
};

Status put(UINT format, const void* bytes, std::size_t size) {
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
  if (!g) return last_error("allocating clipboard memory");
  void* p = GlobalLock(g);
  if (!p) {
    GlobalFree(g);
    return last_error("locking clipboard memory");
  }
  if (size) std::memcpy(p, bytes, size);
  GlobalUnlock(g);
  if (!SetClipboardData(format, g)) {
    auto e = last_error("handing data to the clipboard");
    GlobalFree(g);  // still ours when the clipboard did not take it
    return e;
  }
  return {};
}

Status put_wide_text(std::string_view text) {
  std::wstring w = wide_of(text);
  return put(CF_UNICODETEXT, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
}

}  // namespace

struct Win32Clipboard::Impl {
  std::uint64_t max_item = 0;
  std::atomic<std::uint64_t> changes{0};
  std::mutex use;  // one opening of ours at a time
  UINT html = 0, png = 0;
  HWND window = nullptr;
  std::unique_ptr<WindowThread> listener;  // last: it goes first

  Result<std::vector<std::uint8_t>> get(UINT format, std::string_view what) {
    HANDLE h = GetClipboardData(format);
    if (!h) return Error::format("the clipboard holds no {}", what);
    const SIZE_T size = GlobalSize(h);
    if (size > max_item) return Error::format("the clipboard's {} is {} bytes, more than {}", what, size, max_item);
    const void* p = GlobalLock(h);
    if (!p) return last_error("reading the clipboard");
    std::vector<std::uint8_t> out(static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + size);
    GlobalUnlock(h);
    return out;
  }

  // Runs `body` with the clipboard open; writers empty it first. The file list empties and
  // writes in one opening, so no other program's copy can land between the two.
  template <typename F>
  auto with_open(bool emptied, F body, const char* emptying = "emptying the clipboard") -> decltype(body()) {
    std::lock_guard lock(use);
    auto opened = Opened::open(window);
    if (!opened) return std::move(opened).error();
    if (emptied) {
      if (!EmptyClipboard()) return last_error(emptying);
      changes.fetch_add(1);
    }
    return body();
  }
};

Win32Clipboard::Win32Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Win32Clipboard::~Win32Clipboard() = default;

Result<std::unique_ptr<Win32Clipboard>> Win32Clipboard::open(std::uint64_t max_item_bytes) {
  auto impl = std::make_unique<Impl>();
  impl->max_item = max_item_bytes;
  impl->html = registered(L"HTML Format");
  impl->png = registered(L"PNG");
  if (!impl->html || !impl->png) return last_error("registering the clipboard's formats");
  WindowThread::Options options;
  options.thread_name = "skerrivale-clipboard";
  options.window_class = kWindowClass;
  options.on_made = [](HWND w) -> Status {
    if (!AddClipboardFormatListener(w)) return last_error("listening for clipboard changes");
    return {};
  };
  options.on_destroy = [](HWND w) { RemoveClipboardFormatListener(w); };
  Impl* raw = impl.get();
  auto listener = WindowThread::start(std::move(options), [raw](HWND, UINT msg, WPARAM, LPARAM, LRESULT& result) {
    if (msg != WM_CLIPBOARDUPDATE) return false;
    raw->changes.fetch_add(1);
    result = 0;
    return true;
  });
  if (!listener) return std::move(listener).error();
  impl->window = (*listener)->window();
  impl->listener = std::move(*listener);
  return std::unique_ptr<Win32Clipboard>(new Win32Clipboard(std::move(impl)));
}

Result<std::string> Win32Clipboard::read_text() {
  return impl_->with_open(false, [this]() -> Result<std::string> {
    auto bytes = impl_->get(CF_UNICODETEXT, "text");
    if (!bytes) return std::move(bytes).error();
    std::u16string units(bytes->size() / 2, u'\0');
    std::memcpy(units.data(), bytes->data(), units.size() * 2);
    units.resize(std::min(units.find(u'\0'), units.size()));
    return from_wide(units);
  });
}

Result<std::string> Win32Clipboard::read_html() {
  return impl_->with_open(false, [this]() -> Result<std::string> {
    auto bytes = impl_->get(impl_->html, "HTML");
    if (!bytes) return std::move(bytes).error();
    return html_fragment(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  });
}

Result<std::vector<std::string>> Win32Clipboard::read_files() {
  auto list = impl_->with_open(false, [this]() -> Result<DropNames> {
    auto bytes = impl_->get(CF_HDROP, "file list");
    if (!bytes) return std::move(bytes).error();
    return names_from_hdrop(*bytes);
  });
  if (!list) return std::move(list).error();
  if (list->wide) return std::move(list->names);
  std::vector<std::string> out;
  for (const auto& name : list->names) {
    const int n = MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), w.data(), n);
    out.push_back(utf8_of(w));
  }
  return out;
}

Result<platform::ClipboardPicture> Win32Clipboard::read_picture() {
  // PNG keeps transparency as the copying program meant it; the bitmap forms come next
  // (Windows makes CF_DIBV5 from CF_DIB and the other way round).
  enum class Kind { Png, Dib };
  auto got = impl_->with_open(false, [this]() -> Result<std::pair<Kind, std::vector<std::uint8_t>>> {
    if (IsClipboardFormatAvailable(impl_->png)) {
      if (auto b = impl_->get(impl_->png, "PNG picture")) return std::pair{Kind::Png, std::move(*b)};
    }
    for (UINT f : {UINT(CF_DIBV5), UINT(CF_DIB)}) {
      if (!IsClipboardFormatAvailable(f)) continue;
      if (auto b = impl_->get(f, "bitmap")) return std::pair{Kind::Dib, std::move(*b)};
    }
    return Error("the clipboard holds no picture");
  });
  if (!got) return std::move(got).error();
  // Decoded with the clipboard closed, so other programs are not held up.
  if (got->first == Kind::Dib) return picture_from_dib(got->second);
  auto img = clipboard::decode_png_rgba(got->second);
  if (!img) return std::move(img).error();
  return platform::ClipboardPicture{img->width, img->height, std::move(img->rgba)};
}

Status Win32Clipboard::write_text(std::string_view text) {
  return impl_->with_open(true, [&] { return put_wide_text(text); });
}

Status Win32Clipboard::write_html(std::string_view html, std::string_view plain) {
  const std::string data = platform::html_clipboard_format(html);
  return impl_->with_open(true, [&]() -> Status {
    if (auto st = put_wide_text(plain); !st) return st;
    return put(impl_->html, data.c_str(), data.size() + 1);
  });
}

Status Win32Clipboard::write_picture(const platform::ClipboardPicture& picture, const std::vector<std::uint8_t>& png) {
  if (picture.rgba.size() != std::uint64_t(picture.width) * picture.height * 4) {
    return Error::format("a {}x{} picture of {} bytes", picture.width, picture.height, picture.rgba.size());
  }
  const auto dib = dibv5_from_picture(picture);
  return impl_->with_open(true, [&]() -> Status {
    if (auto st = put(CF_DIBV5, dib.data(), dib.size()); !st) return st;
    if (png.empty()) return {};
    return put(impl_->png, png.data(), png.size());
  });
}

Status Win32Clipboard::write_files(const std::vector<std::string>& paths) {
  const auto list = hdrop_from_paths(paths);
  return impl_->with_open(true, [&] { return put(CF_HDROP, list.data(), list.size()); }, "clearing the clipboard");
}

bool Win32Clipboard::marked_private() { return clipboard_marked_private(); }

std::uint64_t Win32Clipboard::change_count() { return impl_->changes.load(); }

bool clipboard_marked_private() {
  for (std::string_view name : kPrivateClipboardFormats) {
    const UINT f = registered(wide_of(name).c_str());
    if (f && IsClipboardFormatAvailable(f)) return true;
  }
  return false;
}

}  // namespace sk::windows
