#include "app/pages/frame/note_icons.h"

#include <span>

#include "core/base/log.h"

namespace sk::ui::computers {
namespace {
constexpr const char* kTarget = "skerrivale::ui::computers";

// The header is read before anything else, so a small file claiming a huge
// picture is refused without allocating for it; libpng's own side limits
// stand behind that check.
std::shared_ptr<const clipboard::RgbaImage> decode_icon(const std::string& bytes) {
  std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  auto size = clipboard::read_png_size(b);
  if (size && (size->first > kMaxIconSide || size->second > kMaxIconSide)) {
    log::warn(kTarget, "an app icon of {}x{} is too big to draw", size->first, size->second);
    return nullptr;
  }
  auto img = clipboard::decode_png_rgba(b, {kMaxIconSide, kMaxIconSide});
  if (!img) {
    log::warn(kTarget, "an app icon would not decode: {}", img.error().to_string());
    return nullptr;
  }
  return std::make_shared<const clipboard::RgbaImage>(std::move(*img));
}
}  // namespace

const clipboard::RgbaImage* NoteIcons::resolve(const std::string& key, const Fetch& fetch) {
  if (auto it = icons_.find(key); it != icons_.end()) return it->second.get();
  auto bytes = fetch ? fetch(key) : std::nullopt;
  if (!bytes || !*bytes) return nullptr;
  auto& slot = icons_[key];
  slot = decode_icon(**bytes);
  return slot.get();
}

void NoteIcons::keep_only(const std::set<std::string>& keys) {
  std::erase_if(icons_, [&](const auto& kv) { return !keys.count(kv.first); });
}

}  // namespace sk::ui::computers
