/*
 * Converts between PNG bytes and 8-bit RGBA pixels in memory, and can read just a picture's size.
 * Decoding builds a Reader, reads the header, checks the pixel count and only then allocates and
 * reads pixels; encoding runs three stages that append to one vector. libpng reports an error by
 * calling back, which stores the message and jumps to the latest setjmp. The setjmp calls
 * therefore sit in small helpers without destructors to skip, while the public functions own the
 * buffers and turn a failed helper into an error.
 */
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
  // Borrowed from the caller, so the bytes must outlive the Reader.
  const std::uint8_t* data;
  std::size_t size;
  // Never passes `size`, which keeps the subtraction in read_bytes from wrapping.
  std::size_t at;
  char message[256];
};

void read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<Source*>(png_get_io_ptr(png));
  // Compares with what is left instead of adding to `at`, which could overflow. With 100 bytes and
  // `at` at 96, a request for 8 fails as only 4 remain. png_error does not return, so the copy is
  // not reached.
  if (n > s->size - s->at) png_error(png, "the picture ends early");
  std::memcpy(out, s->data + s->at, n);
  s->at += n;
}

void on_error(png_structp png, png_const_charp msg) {
  auto* s = static_cast<Source*>(png_get_error_ptr(png));
  // Copied because libpng may build the text in a buffer that the jump abandons; longer messages
  // are cut to fit.
  std::snprintf(s->message, sizeof s->message, "%s", msg ? msg : "unknown error");
  // libpng requires its error callback not to return.
  png_longjmp(png, 1);
}

// A warning doesn't stop libpng, so such a picture is still read or written. Passing no callback
// would make libpng print it to stderr.
void on_warning(png_structp, png_const_charp) {}

// libpng keeps the address of `src` for reading and for errors, so a Reader must stay where it was
// built; hence no copies.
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
  // Also handles a half-built Reader: without `info` only the read struct is freed, and without
  // `png` nothing is.
  ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  // `info` is created only if `png` was, so this one test covers both.
  bool ready() const { return info != nullptr; }
};

// Reads the header; false with the reader's message on any error.
bool read_header(Reader& r, PngSideLimit limit, png_uint_32& w, png_uint_32& h) {
  // Each helper sets its own jump target, because jumping into a function that has already
  // returned is undefined.
  if (setjmp(png_jmpbuf(r.png))) return false;
  // Must precede png_read_info, which checks the limits as it reads IHDR. A limit of 512 x 0 caps
  // the width at 512 and leaves the height at libpng's default.
  if (limit.width || limit.height)
    png_set_user_limits(r.png, limit.width ? limit.width : PNG_USER_WIDTH_MAX,
                        limit.height ? limit.height : PNG_USER_HEIGHT_MAX);
  // Reads every chunk before the pixel data, so it can fail after the size is already in `info`;
  // read_png_size relies on that.
  png_read_info(r.png, r.info);
  w = png_get_image_width(r.png, r.info);
  h = png_get_image_height(r.png, r.info);
  return true;
}

// libpng expands every colour type to RGBA and reads the whole first picture, so a colour
// type left unconverted or a result short of width x height x 4 cannot come out of here.
bool read_pixels(Reader& r, std::uint8_t* out, std::size_t row_bytes, png_uint_32 h, png_bytepp rows) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_set_expand(r.png);  // palette and small grey depths to 8 bits, tRNS to alpha
  // Keeps the high byte of each 16-bit sample: 0xABCD becomes 0xAB.
  png_set_strip_16(r.png);
  png_set_gray_to_rgb(r.png);
  // Fills in opaque alpha only where there is none; alpha from the file or from tRNS stays.
  png_set_add_alpha(r.png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(r.png);
  // Makes `info` describe the converted rows, so the transformations have to be set before it and
  // the row size asked after it.
  png_read_update_info(r.png, r.info);
  // Rows are spaced width * 4 bytes apart, 40 for a width of 10, so longer ones would overrun the
  // buffer. The error lands in this function's own setjmp and returns false.
  if (png_get_rowbytes(r.png, r.info) != row_bytes) png_error(r.png, "unexpected row size");
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = out + std::size_t(y) * row_bytes;
  png_read_image(r.png, rows);
  return true;
}

// The encoder's side: plain data again, for the same reason.
struct Sink {
  std::vector<std::uint8_t>* out;
  char message[256];
};

void write_bytes(png_structp png, png_bytep data, png_size_t n) {
  auto* s = static_cast<Sink*>(png_get_io_ptr(png));
  s->out->insert(s->out->end(), data, data + n);
}

// The bytes are already in the vector. A null callback would make libpng flush its io pointer as a
// FILE.
void flush_nothing(png_structp) {}

void on_write_error(png_structp png, png_const_charp msg) {
  auto* s = static_cast<Sink*>(png_get_error_ptr(png));
  std::snprintf(s->message, sizeof s->message, "%s", msg ? msg : "unknown error");
  png_longjmp(png, 1);
}

// Starts at 1 because write_stage returns 0 for success; the values also index `contexts` in
// encode_png_rgba.
enum class Stage : int { Header = 1, Data, End };

// Which stage failed, or 0; each stage is its own setjmp frame.
int write_stage(png_structp png, png_infop info, Stage stage, std::uint32_t w, std::uint32_t h,
                const std::uint8_t* rgba) {
  if (setjmp(png_jmpbuf(png))) return int(stage);
  switch (stage) {
    case Stage::Header:
      png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                   PNG_FILTER_TYPE_DEFAULT);
      png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
      png_set_compression_level(png, 1);
      png_write_info(png, info);
      break;
    case Stage::Data:
      for (std::uint32_t y = 0; y < h; ++y)
        png_write_row(png, const_cast<png_bytep>(rgba + std::size_t(y) * w * 4));
      break;
    case Stage::End:
      png_write_end(png, nullptr);
      break;
  }
  return 0;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                                  std::span<const std::uint8_t> rgba) {
  if (!width || !height) return Error("bitmap has no pixels").wrap("writing PNG header");
  // write_stage trusts this size when it steps through the rows: a 10 x 5 picture must bring
  // exactly 200 bytes.
  if (rgba.size() != std::uint64_t(width) * height * 4)
    return Error::format("bitmap is {} bytes, expected {}", rgba.size(), std::uint64_t(width) * height * 4)
        .wrap("writing PNG header");
  std::vector<std::uint8_t> out;
  // Deflate at level 1 keeps a typical screenshot near a quarter of its pixels.
  out.reserve(rgba.size() / 4 + 1024);
  Sink sink{&out, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_write_error, on_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return Error("out of memory").wrap("writing PNG header");
  }
  png_set_write_fn(png, &sink, write_bytes, flush_nothing);
  int failed = 0;
  // The order is that of the file, and the first failure ends it, since libpng can't continue
  // after an error.
  for (Stage s : {Stage::Header, Stage::Data, Stage::End})
    if ((failed = write_stage(png, info, s, width, height, rgba.data()))) break;
  png_destroy_write_struct(&png, &info);
  static constexpr const char* contexts[] = {"", "writing PNG header", "encoding PNG", "finishing PNG"};
  if (failed) return Error(sink.message).wrap(contexts[failed]);
  return out;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> read_png_size(std::span<const std::uint8_t> png) {
  Reader r(png);
  png_uint_32 w = 0, h = 0;
  if (!r.ready()) return std::nullopt;
  if (!read_header(r, {}, w, h)) {
    // What follows the header may be broken; the size is known once IHDR has been read.
    w = png_get_image_width(r.png, r.info);
    h = png_get_image_height(r.png, r.info);
    // libpng reports 0 for both when no IHDR was read.
    if (!w || !h) return std::nullopt;
  }
  return std::pair{std::uint32_t(w), std::uint32_t(h)};
}

Status check_pixel_count(std::uint32_t width, std::uint32_t height) {
  // Widened first, as 65,536 x 65,536 would wrap to 0 in 32 bits. Exactly 32,000,000 pixels, such
  // as 8000 x 4000, still pass.
  if (std::uint64_t(width) * height > kMaxPicturePixels)
    return Error::format("bitmap is {}x{}, past the {} pixel limit", width, height, kMaxPicturePixels);
  return {};
}

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png, PngSideLimit limit) {
  Reader r(png);
  if (!r.ready()) return Error("out of memory").wrap("reading PNG header");
  png_uint_32 w = 0, h = 0;
  if (!read_header(r, limit, w, h)) return Error(r.src.message).wrap("reading PNG header");
  // Comes before the allocation, so a tiny file that claims a huge picture costs no memory; the
  // pixels take at most 128,000,000 bytes.
  if (auto pixels = check_pixel_count(w, h); !pixels) return pixels.error();
  std::uint64_t row_bytes = std::uint64_t(w) * 4;
  if (row_bytes > std::uint64_t(std::numeric_limits<std::int64_t>::max()) / (h ? h : 1))
    return Error("PNG dimensions do not fit in memory");
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.rgba.assign(std::size_t(row_bytes * h), 0);
  // Owned here and not in read_pixels, where a jump would skip its destructor.
  std::vector<png_bytep> rows(h);
  if (!read_pixels(r, img.rgba.data(), std::size_t(row_bytes), h, rows.data()))
    return Error(r.src.message).wrap("decoding PNG");
  return img;
}

}  // namespace sk::clipboard
