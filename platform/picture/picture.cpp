/*
 * Turns decoded pictures into RGBA bytes, four per pixel. convert_parallel passes on a picture
 * that is already RGBA; for the two planar kinds it splits the output into bands of rows and
 * converts them on several threads. The bands do not overlap and the source is only read, so no
 * locking is needed. pack_nv12 stands apart from this path: it checks a padded decoder buffer and
 * copies it into tight planes.
 */
#include "platform/picture/picture.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "core/base/thread.h"

namespace sk::picture {
namespace {

// One U and one V byte serve two pixels, and an odd last pixel still needs a pair: width 5 takes 6
// bytes.
std::size_t chroma_width(std::uint32_t w) { return 2 * ((std::size_t(w) + 1) / 2); }
std::size_t chroma_rows(std::uint32_t h) { return (std::size_t(h) + 1) / 2; }

inline std::uint8_t clamp8(std::int32_t v) { return std::uint8_t(std::clamp(v, 0, 255)); }

inline void put_pixel(std::uint8_t* p, std::int32_t y, std::int32_t rv, std::int32_t gv,
                      std::int32_t bu) {
  // Fixed point in 1/256 steps. Luma 16 gives 0; luma 235 gives 298 * 219 = 65262, which without
  // colour comes out as 255 after rounding and the shift.
  const std::int32_t cy = 298 * (y - 16);
  p[0] = clamp8((cy + rv) >> 8);
  p[1] = clamp8((cy + gv) >> 8);
  p[2] = clamp8((cy + bu) >> 8);
  p[3] = 255;
}

// One RGBA row of w pixels; the U and V of pair j sit at u[Step * j] and v[Step * j].
template <std::size_t Step>
void convert_row(const std::uint8_t* __restrict y, const std::uint8_t* __restrict u,
                 const std::uint8_t* __restrict v, std::size_t w, std::uint8_t* __restrict out) {
  // Rounded up so that an odd width gets its last pixel: for w = 5, pair 2 writes pixel 4 alone.
  for (std::size_t j = 0; j < (w + 1) / 2; ++j) {
    const std::int32_t cu = std::int32_t(u[Step * j]) - 128;
    const std::int32_t cv = std::int32_t(v[Step * j]) - 128;
    // The sums are worked out once per pair and used for both pixels. Adding 128, half of 256,
    // rounds the later shift to the nearest value.
    const std::int32_t rv = 459 * cv + 128;
    const std::int32_t gv = -55 * cu - 136 * cv + 128;
    const std::int32_t bu = 541 * cu + 128;
    put_pixel(out + 8 * j, y[2 * j], rv, gv, bu);
    if (2 * j + 1 < w) put_pixel(out + 8 * j + 4, y[2 * j + 1], rv, gv, bu);
  }
}

// Rows of a decoder's planes straight to RGBA, chroma read where the decoder left it.
void convert_frame_chunk(const video::FramePicture& f, std::uint32_t first_row,
                         std::span<std::uint8_t> chunk) {
  const std::size_t w = f.width;
  // Needs a nonzero width; convert_in_chunks returns before calling this for an empty picture.
  const std::size_t rows = chunk.size() / (w * 4);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t r = first_row + i;
    const std::uint8_t* y = f.planes[0] + r * f.strides[0];
    std::uint8_t* out = chunk.data() + i * w * 4;
    if (f.interleaved) {
      // Two picture rows share one chroma row, so r is the row in the whole picture. Counting from
      // the band's start would shift the colours when a band begins on an odd row.
      const std::uint8_t* uv = f.planes[1] + (r / 2) * f.strides[1];
      convert_row<2>(y, uv, uv + 1, w, out);
    } else {
      convert_row<1>(y, f.planes[1] + (r / 2) * f.strides[1], f.planes[2] + (r / 2) * f.strides[2],
                     w, out);
    }
  }
}

// Runs convert(first_row, chunk) over the whole RGBA picture on a few workers.
template <typename F>
std::vector<std::uint8_t> convert_in_chunks(std::uint32_t w, std::uint32_t h, const F& convert) {
  std::vector<std::uint8_t> out(std::size_t(w) * h * 4, 0);
  if (w == 0 || h == 0) return out;
  const WorkerPlan plan = plan_workers(h, std::thread::hardware_concurrency());
  const std::size_t chunk_bytes = std::size_t(plan.rows_per_chunk) * w * 4;
  // One band covers the whole picture, so it is converted here without starting a thread.
  if (plan.rows_per_chunk >= h) {
    convert(0, std::span<std::uint8_t>(out));
    return out;
  }
  {
    std::vector<std::jthread> workers;  // joined before out is handed back
    workers.reserve(plan.workers);
    for (std::uint32_t k = 0; k * plan.rows_per_chunk < h; ++k) {
      const std::size_t at = k * chunk_bytes;
      // The last band may be shorter: 130 rows in bands of 44 give 44, 44 and 42.
      const std::span<std::uint8_t> chunk(out.data() + at, std::min(chunk_bytes, out.size() - at));
      const std::uint32_t first = k * plan.rows_per_chunk;
      try {
        // first and chunk are copied because they end with this loop pass; convert outlives the
        // workers and can be held by reference.
        workers.emplace_back([&convert, first, chunk] {
          set_up_signal_stack();  // a fault from a used-up stack still leaves a crash record
          convert(first, chunk);
        });
      } catch (const std::system_error&) {
        // No thread to spare: this chunk is converted here instead.
        convert(first, chunk);
      }
    }
  }
  return out;
}

}  // namespace

// Drops the padding between rows. Nothing is checked here: the source must reach to the end of the
// last row copied.
std::vector<std::uint8_t> copy_rows(std::span<const std::uint8_t> source, std::size_t pitch,
                                    std::size_t row_length, std::size_t count) {
  std::vector<std::uint8_t> out(row_length * count);
  for (std::size_t i = 0; i < count; ++i)
    std::memcpy(out.data() + i * row_length, source.data() + i * pitch, row_length);
  return out;
}

Result<Nv12Planes> pack_nv12(std::span<const std::uint8_t> buffer, std::size_t pitch,
                             std::size_t plane_rows, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return Error("a decoded picture is empty");
  const std::size_t c = chroma_width(width);
  // c is at least the width, so this one test covers luma rows as well as chroma rows.
  if (pitch < c) return Error("a decoded row is narrower than the picture");
  const std::size_t crow = chroma_rows(height);
  // The last chroma row needs just its c bytes, not a full pitch. For 1920x1080 with pitch 2048
  // and 1088 plane rows, that is 1627 * 2048 + 1920 bytes.
  if (plane_rows < height || buffer.size() < (plane_rows + crow - 1) * pitch + c)
    return Error("a decoded picture is shorter than the stream promised");
  Nv12Planes out;
  out.luma = copy_rows(buffer, pitch, width, height);
  // Chroma starts after all the plane's rows, padding rows included, and not after the picture's
  // height.
  out.chroma = copy_rows(buffer.subspan(pitch * plane_rows), pitch, c, crow);
  return out;
}

void convert_chunk(std::span<const std::uint8_t> luma, std::span<const std::uint8_t> chroma,
                   std::uint32_t width, std::uint32_t first_row, std::span<std::uint8_t> chunk) {
  const std::size_t w = width;
  const std::size_t row_bytes = w * 4;
  const std::size_t c = chroma_width(width);
  const std::size_t rows = chunk.size() / row_bytes;
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t f = first_row + i;
    // Planes too short for a row end the band early; the rows left keep the zeros that
    // convert_in_chunks filled in.
    if (luma.size() < w * (f + 1) || chroma.size() < c * (f / 2 + 1)) return;
    convert_row<2>(luma.data() + w * f, chroma.data() + c * (f / 2), chroma.data() + c * (f / 2) + 1,
                   w, chunk.data() + i * row_bytes);
  }
}

WorkerPlan plan_workers(std::uint32_t height, std::uint32_t processors) {
  const std::uint32_t p = processors == 0 ? 1 : processors;
  // One worker for each 64 rows begun, limited by the processors and by 8. Height 130 on four
  // processors gives 3 workers.
  const std::uint32_t n = std::max<std::uint32_t>(
      1, std::min({p, (height + 63) / 64, height, std::uint32_t(8)}));
  // Rounded up so that n bands cover the whole height: 130 rows for 3 workers make 44 each.
  return {n, (height + n - 1) / n};
}

std::span<const std::uint8_t> PictureBytes::bytes() const {
  if (v_.index() == 0) return std::get<0>(v_);
  return std::get<1>(v_);
}

PictureBytes convert_parallel(const video::DecodedPicture& picture) {
  if (const auto* rgba = std::get_if<video::RgbaPicture>(&picture))
    return PictureBytes(std::span<const std::uint8_t>(rgba->rgba));
  if (const auto* f = std::get_if<video::FramePicture>(&picture))
    return PictureBytes(convert_in_chunks(
        f->width, f->height,
        [f](std::uint32_t first, std::span<std::uint8_t> chunk) { convert_frame_chunk(*f, first, chunk); }));
  const auto* mem = std::get_if<video::MemoryPicture>(&picture);
  // A picture of none of the three kinds gives an empty result, not an error.
  if (!mem) return PictureBytes(std::span<const std::uint8_t>());
  return PictureBytes(convert_in_chunks(
      mem->width, mem->height, [mem](std::uint32_t first, std::span<std::uint8_t> chunk) {
        convert_chunk(mem->luma, mem->chroma, mem->width, first, chunk);
      }));
}

}  // namespace sk::picture
