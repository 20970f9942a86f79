#include "platform/picture/picture.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace sk::picture {
namespace {

std::size_t chroma_width(std::uint32_t w) { return 2 * ((std::size_t(w) + 1) / 2); }
std::size_t chroma_rows(std::uint32_t h) { return (std::size_t(h) + 1) / 2; }

inline std::uint8_t clamp8(std::int32_t v) { return std::uint8_t(std::clamp(v, 0, 255)); }

}  // namespace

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
  if (pitch < c) return Error("a decoded row is narrower than the picture");
  const std::size_t crow = chroma_rows(height);
  if (plane_rows < height || buffer.size() < (plane_rows + crow - 1) * pitch + c)
    return Error("a decoded picture is shorter than the stream promised");
  Nv12Planes out;
  out.luma = copy_rows(buffer, pitch, width, height);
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
    if (luma.size() < w * (f + 1) || chroma.size() < c * (f / 2 + 1)) return;
    const std::uint8_t* y = luma.data() + w * f;
    const std::uint8_t* uv = chroma.data() + c * (f / 2);
    std::uint8_t* out = chunk.data() + i * row_bytes;
    for (std::size_t j = 0; j < c / 2; ++j) {
      const std::int32_t u = std::int32_t(uv[2 * j]) - 128;
      const std::int32_t v = std::int32_t(uv[2 * j + 1]) - 128;
      const std::int32_t rv = 459 * v + 128;
      const std::int32_t gv = -55 * u - 136 * v + 128;
      const std::int32_t bu = 541 * u + 128;
      for (std::size_t x = 2 * j; x < 2 * j + 2 && x < w; ++x) {
        const std::int32_t cy = 298 * (std::int32_t(y[x]) - 16);
        std::uint8_t* p = out + 4 * x;
        p[0] = clamp8((cy + rv) >> 8);
        p[1] = clamp8((cy + gv) >> 8);
        p[2] = clamp8((cy + bu) >> 8);
        p[3] = 255;
      }
    }
  }
}

WorkerPlan plan_workers(std::uint32_t height, std::uint32_t processors) {
  const std::uint32_t p = processors == 0 ? 1 : processors;
  const std::uint32_t n = std::max<std::uint32_t>(
      1, std::min({p, (height + 63) / 64, height, std::uint32_t(8)}));
  return {n, (height + n - 1) / n};
}

std::span<const std::uint8_t> PictureBytes::bytes() const {
  if (v_.index() == 0) return std::get<0>(v_);
  return std::get<1>(v_);
}

PictureBytes convert_parallel(const video::DecodedPicture& picture) {
  if (const auto* rgba = std::get_if<video::RgbaPicture>(&picture))
    return PictureBytes(std::span<const std::uint8_t>(rgba->rgba));
  const auto* mem = std::get_if<video::MemoryPicture>(&picture);
  if (!mem) return PictureBytes(std::span<const std::uint8_t>());
  const std::uint32_t w = mem->width, h = mem->height;
  std::vector<std::uint8_t> out(std::size_t(w) * h * 4, 0);
  if (w == 0 || h == 0) return PictureBytes(std::move(out));
  const WorkerPlan plan = plan_workers(h, std::thread::hardware_concurrency());
  const std::size_t chunk_bytes = std::size_t(plan.rows_per_chunk) * w * 4;
  if (plan.rows_per_chunk < h) {
    std::vector<std::jthread> workers;
    workers.reserve(plan.workers);
    for (std::uint32_t k = 0; k * plan.rows_per_chunk < h; ++k) {
      const std::size_t at = k * chunk_bytes;
      const std::span<std::uint8_t> chunk(out.data() + at, std::min(chunk_bytes, out.size() - at));
      const std::uint32_t first = k * plan.rows_per_chunk;
      try {
        workers.emplace_back([&mem, w, first, chunk] {
          convert_chunk(mem->luma, mem->chroma, w, first, chunk);
        });
      } catch (const std::system_error&) {
        // No thread to spare: this chunk is converted here instead.
        convert_chunk(mem->luma, mem->chroma, w, first, chunk);
      }
    }
  } else {
    convert_chunk(mem->luma, mem->chroma, w, 0, out);
  }
  return PictureBytes(std::move(out));
}

}  // namespace sk::picture
