/*
 * Puts text, HTML, a picture or files on the clipboard with one backend call each, and wraps a
 * backend error in the name of the step. Only set_image can fail before that call, and it returns
 * the decoding error unwrapped.
 */
#include "app/clipboard/clipboard.h"
#include "core/clipboard/png.h"
#include "core/config/files/files.h"

namespace sk::clipboard {

Status set_text(Backend& b, std::string_view text) {
  if (auto st = b.write_text(text); !st) return st.error().wrap("setting clipboard text");
  return {};
}

Status set_formatted_text(Backend& b, std::string_view html, const std::optional<std::string>& plain) {
  if (auto st = b.write_html(html, plain ? std::string_view(*plain) : std::string_view()); !st)
    return st.error().wrap("setting formatted clipboard text");
  return {};
}

Status set_image(Backend& b, std::span<const std::uint8_t> png) {
  auto img = decode_png_rgba(png);
  if (!img) return img.error();
  // The backend gets both forms, these pixels and a copy of the PNG as it came.
  platform::ClipboardPicture picture{img->width, img->height, std::move(img->rgba)};
  if (auto st = b.write_picture(picture, std::vector<std::uint8_t>(png.begin(), png.end())); !st)
    return st.error().wrap("setting clipboard image");
  return {};
}

Status set_files(Backend& b, const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> list;
  list.reserve(paths.size());
  // Paths go out as UTF-8 text, which read_files turns back with path_from_utf8.
  for (const auto& p : paths) list.push_back(fsutil::path_text(p));
  if (auto st = b.write_files(list); !st) return st.error().wrap("setting clipboard files");
  return {};
}

}  // namespace sk::clipboard
