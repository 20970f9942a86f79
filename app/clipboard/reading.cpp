/*
 * Turns what the backend holds into text, HTML, paths or PNG, and gives nullopt when the backend
 * fails or the content is refused. Text and HTML fail silently, while files and pictures leave the
 * reason in the log. Pictures pass from read_png through png_of_picture, which keeps the last one
 * encoded in a cache that all threads share under a mutex.
 */
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "app/clipboard/clipboard.h"
#include "app/clipboard/system_open.h"
#include "core/base/kept.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/clipboard/png.h"
#include "core/config/files/files.h"
#include "core/util/sha256.h"

namespace sk::clipboard {
namespace {

constexpr const char* kTarget = "skerrivale::clipboard";

// One picture, the last encoded, for the whole process.
struct PngCache {
  std::mutex mu;
  // Empty until a first picture is encoded, so nothing can match before then.
  std::optional<std::uint64_t> key;  // guarded by mu
  PngPicture picture;                // guarded by mu
};

PngCache& png_cache() {
  static Kept<PngCache> cache;
  return *cache;
}

// Width and height are mixed in because the bytes alone do not tell the shape: 2x8 and 4x4 pixels
// are both 64 bytes.
std::uint64_t picture_key(const platform::ClipboardPicture& p) {
  const std::string_view bytes(reinterpret_cast<const char*>(p.rgba.data()), p.rgba.size());
  std::uint64_t k = std::hash<std::string_view>{}(bytes);
  for (std::uint64_t v : {std::uint64_t(p.width), std::uint64_t(p.height), std::uint64_t(p.rgba.size())})
    k = (k ^ v) * 0x100000001b3ULL;
  return k;
}

bool is_blank(std::string_view s) { return text::trim_white_space(s).empty(); }

}  // namespace

std::optional<std::string> read_text(Backend& b) {
  auto t = b.read_text();
  if (!t) return std::nullopt;
  return std::move(*t);
}

std::optional<std::string> read_html(Backend& b) {
  auto h = b.read_html();
  if (!h) return std::nullopt;
  // Size and blankness are judged after unwrapping, so the wrapper does not count toward the
  // limit; exactly kMaxHtmlBytes still passes.
  std::string kept(platform::unwrap_html(*h));
  if (kept.size() > kMaxHtmlBytes || is_blank(kept)) return std::nullopt;
  return kept;
}

std::optional<std::vector<std::filesystem::path>> read_files(Backend& b) {
  auto f = b.read_files();
  if (!f) {
    log::trace(kTarget, "no clipboard files: {}", f.error().to_string());
    return std::nullopt;
  }
  std::vector<std::filesystem::path> out;
  out.reserve(f->size());
  for (const auto& p : *f) out.push_back(fsutil::path_from_utf8(p));
  return out;
}

Result<PngPicture> png_of_picture(const platform::ClipboardPicture& p) {
  const std::uint64_t key = picture_key(p);
  auto& cache = png_cache();
  {
    std::lock_guard lock(cache.mu);
    // A hit may skip the checks below, since only pictures that passed them are stored. The lock
    // is not held while encoding, so two threads may encode at once, and the last to finish stays
    // cached.
    if (cache.key == key) return cache.picture;
  }
  if (!p.width || !p.height) return Error("bitmap has no pixels");
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
  const std::uint64_t pixels = std::uint64_t(p.width) * p.height;
  if (auto within = check_pixel_count(p.width, p.height); !within) return within.error();
  if (p.rgba.size() != pixels * 4) return Error::format("bitmap is {} bytes, expected {}", p.rgba.size(), pixels * 4);
  auto png = encode_png_rgba(p.width, p.height, p.rgba);
  if (!png) return png.error();
  PngPicture out;
  // The hash is of the PNG, not the pixels, and must be taken before the next line moves the bytes
  // away.
  out.hash = util::digest_hex(std::span<const std::uint8_t>(*png));
  out.png = std::make_shared<const std::vector<std::uint8_t>>(std::move(*png));
  out.width = p.width;
  out.height = p.height;
  std::lock_guard lock(cache.mu);
  cache.key = key;
  cache.picture = out;
  return out;
}

std::optional<PngPicture> read_png(Backend& b) {
  auto p = b.read_picture();
  if (!p) {
    log::trace(kTarget, "no clipboard image: {}", p.error().to_string());
    return std::nullopt;
  }
  auto png = png_of_picture(*p);
  if (!png) {
    log::debug(kTarget, "clipboard image not shareable: {}", png.error().to_string());
    return std::nullopt;
  }
  return std::move(*png);
}

// A setting of 0 counts as 1 and gives 1048576 bytes.
std::uint64_t item_limit_bytes(std::uint64_t max_item_mb) {
  // Never under 1 MB, the least the settings take.
  return limit_bytes(std::max<std::uint64_t>(max_item_mb, 1));
}

}  // namespace sk::clipboard
