// Notes from other computers: which to drop, the notifications to withdraw with them,
// and the pictures nothing names any more.

#include "app/runtime/reports/notes.h"

#include <set>

namespace sk::runtime {

namespace notes {

std::string tag_of(const ui::Note& n) { return n.from + "/" + n.key; }

bool keep_unless_matching(const std::string& from, const std::string& key, const ui::Note& note,
                          std::vector<std::string>& tags) {
  if (note.from != from || note.key != key) return true;
  tags.push_back(tag_of(note));
  return false;
}

void prune_icons(const std::vector<ui::Note>& list, IconPictures& pictures, const IconsExpected& expected) {
  std::set<std::string> named;
  for (const auto& n : list)
    if (n.icon) named.insert(*n.icon);
  for (const auto& [sender, keys] : expected) named.insert(keys.begin(), keys.end());
  std::erase_if(pictures, [&](const auto& e) { return !named.count(e.first); });
}

}  // namespace notes

void drop_notes_from(Runtime& rt, const std::string& id) {
  std::vector<std::string> tags;
  {
    std::lock_guard view(rt.view_mu);
    std::erase_if(rt.status.notes, [&](const ui::Note& n) {
      if (n.from != id) return false;
      tags.push_back(notes::tag_of(n));
      return true;
    });
    std::lock_guard icons(rt.icons_mu);
    rt.icons_expected.erase(id);
    notes::prune_icons(rt.status.notes, rt.note_icons, rt.icons_expected);
  }
  if (tags.empty()) return;
  if (rt.platform) rt.platform->withdraw_notifications(std::move(tags));
  note_change(rt);
}

}  // namespace sk::runtime
