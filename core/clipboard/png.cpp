#include "core/clipboard/png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace sk::clipboard {
namespace {

// Plain data only: libpng leaves its errors by longjmp, which runs no destructors.
struct Source {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
  char message[256];
};

void read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<Source*>(png_get_io_ptr(png));
  if (n > s->size - s->at) png_error(png, "the picture ends early");
  std::memcpy(out, s->data + s->at, n);
  s->at += n;
}

void on_error(png_structp png, png_const_charp msg) {
  auto* s = static_cast<Source*>(png_get_error_ptr(png));
  std::snprintf(s->message, sizeof s->message, "%s", msg ? msg : "unknown error");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

struct Reader {
  Source src{};
  png_structp png = nullptr;
  png_infop info = nullptr;

  explicit Reader(std::span<const std::uint8_t> bytes) {
    src.data = bytes.data();
    src.size = bytes.size();
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, on_error, on_warning);
    if (png) info = png_create_info_struct(png);
    if (info) {
      png_set_read_fn(png, &src, read_bytes);
      png_set_chunk_malloc_max(png, kPngMemoryLimit);
    }
  }
  ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  bool ready() const { return info != nullptr; }
};

// Reads the header; false with the reader's message on any error.
bool read_header(Reader& r, PngSideLimit limit, png_uint_32& w, png_uint_32& h) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  if (limit.width || limit.height)
    png_set_user_limits(r.png, limit.width ? limit.width : PNG_USER_WIDTH_MAX,
                        limit.height ? limit.height : PNG_USER_HEIGHT_MAX);
  png_read_info(r.png, r.info);
  w = png_get_image_width(r.png, r.info);
  h = png_get_image_height(r.png, r.info);
  return true;
}

bool read_pixels(Reader& r, std::uint8_t* out, std::size_t row_bytes, png_uint_32 h, png_bytepp rows) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_set_expand(r.png);  // palette and small grey depths to 8 bits, tRNS to alpha
  png_set_strip_16(r.png);
  png_set_gray_to_rgb(r.png);
  png_set_add_alpha(r.png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  if (png_get_rowbytes(r.png, r.info) != row_bytes) png_error(r.png, "unexpected row size");
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = out + std::size_t(y) * row_bytes;
  png_read_image(r.png, rows);
  return true;
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> read_png_size(std::span<const std::uint8_t> png) {
  Reader r(png);
  png_uint_32 w = 0, h = 0;
  if (!r.ready()) return std::nullopt;
  if (!read_header(r, {}, w, h)) {
    // What follows the header may be broken; the size is known once IHDR has been read.
    w = png_get_image_width(r.png, r.info);
    h = png_get_image_height(r.png, r.info);
    if (!w || !h) return std::nullopt;
  }
  return std::pair{std::uint32_t(w), std::uint32_t(h)};
}

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png, PngSideLimit limit) {
  Reader r(png);
  if (!r.ready()) return Error("out of memory").wrap("reading PNG header");
  png_uint_32 w = 0, h = 0;
  if (!read_header(r, limit, w, h)) return Error(r.src.message).wrap("reading PNG header");
  if (std::uint64_t(w) * h > kMaxPicturePixels)
    return Error::format("bitmap is {}x{}, past the {} pixel limit", w, h, kMaxPicturePixels);
  std::uint64_t row_bytes = std::uint64_t(w) * 4;
  if (row_bytes > std::uint64_t(std::numeric_limits<std::int64_t>::max()) / (h ? h : 1))
    return Error("PNG dimensions do not fit in memory");
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.rgba.assign(std::size_t(row_bytes * h), 0);
  std::vector<png_bytep> rows(h);
  if (!read_pixels(r, img.rgba.data(), std::size_t(row_bytes), h, rows.data()))
    return Error(r.src.message).wrap("decoding PNG");
  return img;
}

}  // namespace sk::clipboard
