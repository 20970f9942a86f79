// Any run of H.264 or H.265 frames at any announced size: decode errors, never a
// crash or a write outside a buffer, and every picture converts to RGBA whole.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/decode/decode.h"
#include "platform/picture/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sk;
  if (size < 3) return 0;
  // Byte 0: the codec and the announced size, which need not match the stream.
  const bool hevc = data[0] & 1;
  const std::uint32_t w = 16 + 16 * ((data[0] >> 1) & 7);
  const std::uint32_t h = 16 + 16 * (data[1] & 7);
  auto dec = decode::choose_decoder(w, h, hevc ? "hevc" : "h264");
  if (!dec) return 0;
  // Frames are cut where byte 2 stands in the rest, so frame bounds are fuzzed too.
  const std::uint8_t cut = data[2];
  std::span<const std::uint8_t> rest(data + 3, size - 3);
  while (true) {
    std::size_t n = 0;
    while (n < rest.size() && rest[n] != cut) ++n;
    auto pictures = (*dec)->feed(rest.first(n));
    if (pictures) {
      for (const auto& p : *pictures) {
        const auto* m = std::get_if<video::FramePicture>(&p);
        if (!m || m->width != w || m->height != h) std::abort();
        if (picture::convert_parallel(p).bytes().size() != std::size_t(w) * h * 4) std::abort();
      }
    }
    if (n >= rest.size()) break;
    rest = rest.subspan(n + 1);
  }
  return 0;
}
