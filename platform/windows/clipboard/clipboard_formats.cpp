#include "platform/windows/clipboard/clipboard_formats.h"

#include <bit>
#include <optional>

#include "core/sys/wide.h"

namespace sk::windows {

namespace {

// An offset written after `key` in the header, or none when absent, negative or unreadable.
std::optional<std::size_t> header_offset(std::string_view header, std::string_view key) {
  std::size_t at = 0;
  while (true) {
    at = header.find(key, at);
    if (at == std::string_view::npos) return std::nullopt;
    // Only at the start of a line: "StartFragment:" also ends "...StartFragment:".
    if (at == 0 || header[at - 1] == '\n' || header[at - 1] == '\r') break;
    at += key.size();
  }
  std::size_t i = at + key.size();
  std::uint64_t v = 0;
  std::size_t digits = 0;
  while (i < header.size() && header[i] >= '0' && header[i] <= '9') {
    v = v * 10 + static_cast<std::uint64_t>(header[i] - '0');
    if (v > 0xFFFFFFFFu) return std::nullopt;
    ++i;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<std::size_t>(v);
}

void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}
std::uint16_t get16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}
std::uint32_t get32(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at]) | (static_cast<std::uint32_t>(d[at + 1]) << 8) |
         (static_cast<std::uint32_t>(d[at + 2]) << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

constexpr std::uint32_t kBiRgb = 0, kBiBitfields = 3, kBiAlphaBitfields = 6;
constexpr std::size_t kInfoHeader = 40, kV5Header = 124;

// One channel of a pixel through its mask, scaled to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t top = 0;
  explicit Channel(std::uint32_t m) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    top = m >> shift;
  }
  std::uint8_t of(std::uint32_t px) const {
    if (mask == 0) return 0;
    const std::uint32_t v = (px & mask) >> shift;
    if (top == 255) return static_cast<std::uint8_t>(v);
    return static_cast<std::uint8_t>((static_cast<std::uint64_t>(v) * 255 + top / 2) / top);
  }
};

}  // namespace

Result<std::string> html_fragment(std::string_view data) {
  while (!data.empty() && data.back() == '\0') data.remove_suffix(1);
  // The header ends where the document begins.
  const std::string_view header = data.substr(0, std::min(data.find('<'), data.size()));
  for (auto [start_key, end_key] : {std::pair{"StartFragment:", "EndFragment:"},
                                    std::pair{"StartHTML:", "EndHTML:"}}) {
    const auto start = header_offset(header, start_key), end = header_offset(header, end_key);
    if (start && end && *start <= *end && *end <= data.size() && *start >= header.size()) {
      return std::string(data.substr(*start, *end - *start));
    }
  }
  return Error("the clipboard's HTML has no usable fragment offsets");
}

std::vector<std::uint8_t> hdrop_from_paths(const std::vector<std::string>& paths) {
  std::u16string names;
  for (const auto& p : paths) {
    names += to_wide(p);
    names.push_back(u'\0');
  }
  names.push_back(u'\0');
  std::vector<std::uint8_t> out(20 + names.size() * 2, 0);
  put32(out, 0, 20);  // pFiles
  put32(out, 16, 1);  // fWide
  for (std::size_t i = 0; i < names.size(); ++i) put16(out, 20 + 2 * i, names[i]);
  return out;
}

Result<DropNames> names_from_hdrop(std::span<const std::uint8_t> data) {
  if (data.size() < 20) return Error("the clipboard's file list is shorter than its header");
  const std::uint32_t first = get32(data, 0);
  if (first < 20 || first > data.size()) return Error("the clipboard's file list starts past its end");
  DropNames out;
  out.wide = get32(data, 16) != 0;
  if (out.wide) {
    std::u16string name;
    for (std::size_t at = first; at + 1 < data.size(); at += 2) {
      const char16_t u = get16(data, at);
      if (u != 0) {
        name.push_back(u);
        continue;
      }
      if (name.empty()) break;
      out.names.push_back(from_wide(name));
      name.clear();
    }
    if (!name.empty()) out.names.push_back(from_wide(name));
  } else {
    std::string name;
    for (std::size_t at = first; at < data.size(); ++at) {
      if (data[at] != 0) {
        name.push_back(static_cast<char>(data[at]));
        continue;
      }
      if (name.empty()) break;
      out.names.push_back(std::move(name));
      name.clear();
    }
    if (!name.empty()) out.names.push_back(std::move(name));
  }
  if (out.names.empty()) return Error("the clipboard's file list is empty");
  return out;
}

std::vector<std::uint8_t> dibv5_from_picture(const platform::ClipboardPicture& picture) {
  const std::size_t w = picture.width, h = picture.height, row = w * 4;
  std::vector<std::uint8_t> out(kV5Header + row * h, 0);
  put32(out, 0, kV5Header);
  put32(out, 4, picture.width);
  put32(out, 8, picture.height);  // positive: bottom-up, which every reader takes
  put16(out, 12, 1);
  put16(out, 14, 32);
  put32(out, 16, kBiBitfields);
  put32(out, 20, static_cast<std::uint32_t>(row * h));
  put32(out, 40, 0x00FF0000);
  put32(out, 44, 0x0000FF00);
  put32(out, 48, 0x000000FF);
  put32(out, 52, 0xFF000000);
  put32(out, 56, 0x73524742);  // LCS_sRGB
  put32(out, 108, 4);          // LCS_GM_IMAGES
  const std::size_t have = std::min(picture.rgba.size(), row * h);
  for (std::size_t y = 0; y < h; ++y) {
    std::uint8_t* dst = out.data() + kV5Header + (h - 1 - y) * row;
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t s = y * row + x * 4;
      if (s + 4 > have) return out;
      dst[x * 4 + 0] = picture.rgba[s + 2];
      dst[x * 4 + 1] = picture.rgba[s + 1];
      dst[x * 4 + 2] = picture.rgba[s + 0];
      dst[x * 4 + 3] = picture.rgba[s + 3];
    }
  }
  return out;
}

Result<platform::ClipboardPicture> picture_from_dib(std::span<const std::uint8_t> data) {
  if (data.size() < kInfoHeader) return Error("the clipboard's bitmap is shorter than its header");
  const std::uint32_t header = get32(data, 0);
  if (header < kInfoHeader || header > data.size()) return Error("the clipboard's bitmap header is malformed");
  const auto width = static_cast<std::int32_t>(get32(data, 4));
  const auto height = static_cast<std::int32_t>(get32(data, 8));
  const std::uint16_t bits = get16(data, 14);
  const std::uint32_t compression = get32(data, 16);
  const std::uint32_t colours = get32(data, 32);
  if (width <= 0 || height == 0 || height == INT32_MIN) {
    return Error::format("the clipboard's bitmap is {}x{}", width, height);
  }
  if (bits != 24 && bits != 32) return Error::format("clipboard bitmaps of {} bits per pixel are not read", bits);
  std::uint32_t red = 0x00FF0000, green = 0x0000FF00, blue = 0x000000FF, alpha = 0;
  std::size_t pixels = header;
  if (compression == kBiBitfields || compression == kBiAlphaBitfields) {
    if (bits != 32) return Error("the clipboard's bitmap has masks on 24 bits");
    const bool masks_inside = header >= 52;
    const std::size_t at = kInfoHeader;
    if (!masks_inside) pixels += compression == kBiAlphaBitfields ? 16 : 12;
    if (at + 12 > data.size()) return Error("the clipboard's bitmap masks are missing");
    red = get32(data, at);
    green = get32(data, at + 4);
    blue = get32(data, at + 8);
    if ((header >= 56 || compression == kBiAlphaBitfields) && at + 16 <= data.size()) alpha = get32(data, at + 12);
  } else if (compression != kBiRgb) {
    return Error::format("clipboard bitmaps of compression {} are not read", compression);
  } else if (bits == 32) {
    alpha = 0xFF000000;
  }
  pixels += static_cast<std::size_t>(std::min<std::uint32_t>(colours, 256)) * 4;
  const std::uint64_t w = static_cast<std::uint32_t>(width);
  const std::uint64_t h = height < 0 ? -static_cast<std::int64_t>(height) : height;
  const std::uint64_t stride = (w * bits + 31) / 32 * 4;
  if (pixels > data.size() || stride * h > data.size() - pixels) {
    return Error::format("the clipboard's {}x{} bitmap is cut short", w, h);
  }
  const Channel r(red), g(green), b(blue), a(alpha);
  platform::ClipboardPicture out;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.rgba.resize(w * h * 4);
  bool any_alpha = false;
  for (std::uint64_t y = 0; y < h; ++y) {
    const std::uint64_t src_row = height < 0 ? y : h - 1 - y;
    const std::uint8_t* src = data.data() + pixels + src_row * stride;
    std::uint8_t* dst = out.rgba.data() + y * w * 4;
    for (std::uint64_t x = 0; x < w; ++x) {
      std::uint32_t px;
      if (bits == 32) {
        px = get32(std::span<const std::uint8_t>(src + x * 4, 4), 0);
      } else {
        px = src[x * 3] | (src[x * 3 + 1] << 8) | (static_cast<std::uint32_t>(src[x * 3 + 2]) << 16);
      }
      dst[x * 4 + 0] = r.of(px);
      dst[x * 4 + 1] = g.of(px);
      dst[x * 4 + 2] = b.of(px);
      dst[x * 4 + 3] = alpha ? a.of(px) : 255;
      any_alpha = any_alpha || dst[x * 4 + 3] != 0;
    }
  }
  if (!any_alpha) {
    for (std::size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
  }
  return out;
}

std::vector<std::uint8_t> bgra_from_rgba(std::span<const std::uint8_t> rgba) {
  std::vector<std::uint8_t> out(rgba.size() / 4 * 4);
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out[i] = rgba[i + 2];
    out[i + 1] = rgba[i + 1];
    out[i + 2] = rgba[i];
    out[i + 3] = rgba[i + 3];
  }
  return out;
}

}  // namespace sk::windows
