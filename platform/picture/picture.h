#pragma once
// Decoded NV12 pictures: packing a decoder's padded buffer into tight planes,
// and turning them into RGBA (BT.709, limited range) on a few threads.

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "core/base/error.h"
#include "core/video/coding.h"

namespace sk::picture {

struct Nv12Planes {
  std::vector<std::uint8_t> luma;
  std::vector<std::uint8_t> chroma;
};

// Checks a decoder buffer against the picture's size and copies it out tightly.
// The chroma plane starts at pitch x plane_rows.
Result<Nv12Planes> pack_nv12(std::span<const std::uint8_t> buffer, std::size_t pitch,
                             std::size_t plane_rows, std::uint32_t width, std::uint32_t height);

// Row i of the source, from offset pitch x i, for count rows, back to back.
std::vector<std::uint8_t> copy_rows(std::span<const std::uint8_t> source, std::size_t pitch,
                                    std::size_t row_length, std::size_t count);

// Fills whole RGBA rows of the chunk, picture rows from first_row on. Planes too
// short for a row leave that row and the rest of the chunk untouched.
void convert_chunk(std::span<const std::uint8_t> luma, std::span<const std::uint8_t> chroma,
                   std::uint32_t width, std::uint32_t first_row, std::span<std::uint8_t> chunk);

struct WorkerPlan {
  std::uint32_t workers = 1;
  std::uint32_t rows_per_chunk = 0;
};
// How many workers a picture of this height gets on this many processors.
WorkerPlan plan_workers(std::uint32_t height, std::uint32_t processors);

// Bytes borrowed from the picture, or made here and owned by the caller.
class PictureBytes {
 public:
  explicit PictureBytes(std::span<const std::uint8_t> borrowed) : v_(borrowed) {}
  explicit PictureBytes(std::vector<std::uint8_t> owned) : v_(std::move(owned)) {}
  std::span<const std::uint8_t> bytes() const;
  bool borrowed() const { return v_.index() == 0; }

 private:
  std::variant<std::span<const std::uint8_t>, std::vector<std::uint8_t>> v_;
};

PictureBytes convert_parallel(const video::DecodedPicture& picture);

}  // namespace sk::picture
