#pragma once
// The app icons of phone notes, decoded once per key. An icon that cannot be
// used is remembered as such, so it is logged once and not tried again while a
// note still carries its key.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/clipboard/png.h"

namespace sk::ui::computers {

inline constexpr std::uint32_t kMaxIconSide = 256;

class NoteIcons {
 public:
  // The PNG bytes the core holds for a key; none while they have not arrived.
  using Fetch = std::function<std::optional<std::shared_ptr<const std::string>>(const std::string& key)>;

  // The decoded icon, or null: no bytes yet (asked again next time) or unusable (never again).
  const clipboard::RgbaImage* resolve(const std::string& key, const Fetch& fetch);
  // Drops every entry whose key no current note carries.
  void keep_only(const std::set<std::string>& keys);
  std::size_t size() const { return icons_.size(); }

 private:
  std::map<std::string, std::shared_ptr<const clipboard::RgbaImage>> icons_;  // null: unusable
};

}  // namespace sk::ui::computers
