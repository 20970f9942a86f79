/*
 * Picks the clipboard backend: X11's when a display is named and can be opened, else an in-memory
 * one, so the caller gets a backend either way. X11's is given the read limit in bytes and a
 * function that turns PNG into pixels.
 */
#include <cstdlib>

#include "app/clipboard/clipboard.h"
#include "app/clipboard/system_open.h"
#include "core/base/log.h"
#include "core/clipboard/png.h"
#include "platform/sim/sim_clipboard.h"
#include "platform/x11/clipboard.h"

namespace sk::clipboard {

namespace {
constexpr const char* kTarget = "skerrivale::clipboard";
}  // namespace

std::shared_ptr<Backend> open_system_clipboard(const std::string& display, bool in_memory,
                                               std::uint64_t max_item_mb) {
  // The variable only decides whether X11 is tried, and an empty one counts as unset; open gets
  // the display argument as it came, even empty.
  const char* env = std::getenv("DISPLAY");
  if (!in_memory && (!display.empty() || (env && *env))) {
    auto x = x11::X11Clipboard::open(display, item_limit_bytes(max_item_mb),
                                     [](const std::vector<std::uint8_t>& png) -> Result<platform::ClipboardPicture> {
                                       auto img = decode_png_rgba(png);
                                       if (!img) return img.error();
                                       return platform::ClipboardPicture{img->width, img->height, std::move(img->rgba)};
                                     });
    // A failed open is no error for the caller: it is logged, and the in-memory clipboard below
    // takes over.
    if (x) return std::shared_ptr<Backend>(std::move(*x));
    log::warn(kTarget, "sharing the clipboard without the desktop's: {}", x.error().to_string());
  }
  return std::make_shared<sim::SimClipboard>();
}

}  // namespace sk::clipboard
