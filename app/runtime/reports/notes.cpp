// Notes from other computers: which to drop, the notifications to withdraw with them,
// and the pictures nothing names any more.

#include "app/runtime/reports/notes.h"

#include <set>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/clipboard/png.h"
#include "core/util/sha256.h"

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

void prune_note_icons(Runtime& rt) {
  std::lock_guard view(rt.view_mu);
  std::lock_guard icons(rt.icons_mu);
  prune_icons(rt.status.notes, rt.note_icons, rt.icons_expected);
}

std::string heading(const ui::Note& n) {
  return fmt::format("{} \u00B7 {}", n.app, text::trim_white_space(n.title).empty() ? n.phone : n.title);
}

namespace {

constexpr const char* kTarget = "skerrivale::runtime::notes";

bool same_note(const ui::Note& n, const std::string& from, const std::string& key) {
  return n.from == from && n.key == key;
}

void withdraw_and_prune(Runtime& rt, std::vector<std::string> tags) {
  if (rt.platform) rt.platform->withdraw_notifications(std::move(tags));
  prune_note_icons(rt);
}

std::string size_text(const std::optional<std::pair<std::uint32_t, std::uint32_t>>& size) {
  return size ? fmt::format("Some(({}, {}))", size->first, size->second) : std::string("None");
}

}  // namespace

void receive_note(Runtime& rt, const std::string& from, ui::Note note, const std::optional<std::string>& icon) {
  std::shared_ptr<const std::string> picture;
  if (icon) {
    std::lock_guard lock(rt.icons_mu);
    const auto sent = rt.icons_expected.find(from);
    const auto stored = rt.note_icons.find(*icon);
    if (sent != rt.icons_expected.end() && sent->second.count(*icon) && stored != rt.note_icons.end()) {
      note.icon = *icon;
      picture = stored->second;
    }
  }
  if (icon && !note.icon)
    log::debug(kTarget, "{} named an icon it has not sent: {}", peer_display_name(rt, from), *icon);
  bool known;
  {
    std::lock_guard lock(rt.view_mu);
    known = std::any_of(rt.status.notes.begin(), rt.status.notes.end(),
                        [&](const ui::Note& n) { return same_note(n, from, note.key); });
  }
  bool toasts;
  {
    std::lock_guard lock(rt.config_mu);
    toasts = rt.config.notification_toasts;
  }
  if (!known && toasts && rt.platform) {
    std::optional<std::vector<std::uint8_t>> png;
    if (picture) png.emplace(picture->begin(), picture->end());
    rt.platform->show_notification(tag_of(note), heading(note), note.body, std::move(png));
  }
  std::optional<std::string> dropped;
  {
    std::lock_guard lock(rt.view_mu);
    auto& list = rt.status.notes;
    auto it = std::find_if(list.begin(), list.end(), [&](const ui::Note& n) { return same_note(n, from, note.key); });
    if (it != list.end()) {
      if (!note.icon) note.icon = it->icon;
      *it = std::move(note);
    } else {
      if (list.size() >= kMaxNotes) {
        dropped = tag_of(list.front());
        list.erase(list.begin());
      }
      list.push_back(std::move(note));
    }
  }
  if (dropped) withdraw_and_prune(rt, {*dropped});
  note_change(rt);
}

void receive_note_icon(Runtime& rt, const std::string& from, const std::string& key, const protocol::Bytes& png) {
  const auto size = clipboard::read_png_size(png);
  const bool fits = !png.empty() && png.size() <= kMaxIconBytes && size && size->first >= 1 &&
                    size->first <= kMaxIconSide && size->second >= 1 && size->second <= kMaxIconSide;
  if (!fits) {
    log::warn(kTarget, "{} sent an icon that is not one: {} bytes, {}", peer_display_name(rt, from), png.size(),
              size_text(size));
    return;
  }
  const std::string digest = util::digest_hex(png);
  bool changed = false;
  {
    std::lock_guard view(rt.view_mu);
    std::lock_guard icons(rt.icons_mu);
    auto& sent = rt.icons_expected[from];
    if (!sent.count(digest)) {
      if (sent.size() >= kMaxIconsPerSender) return;
      sent.insert(digest);
    }
    if (!rt.note_icons.count(digest))
      rt.note_icons.emplace(digest, std::make_shared<const std::string>(png.begin(), png.end()));
    auto& list = rt.status.notes;
    auto it = std::find_if(list.begin(), list.end(), [&](const ui::Note& n) { return same_note(n, from, key); });
    if (it != list.end() && it->icon != digest) {
      it->icon = digest;
      prune_icons(list, rt.note_icons, rt.icons_expected);
      changed = true;
    }
  }
  if (changed) note_change(rt);
}

void remove_note(Runtime& rt, const std::string& from, const std::string& key) {
  std::vector<std::string> tags;
  {
    std::lock_guard lock(rt.view_mu);
    std::erase_if(rt.status.notes,
                  [&](const ui::Note& n) { return !keep_unless_matching(from, key, n, tags); });
  }
  if (tags.empty()) return;
  withdraw_and_prune(rt, std::move(tags));
  note_change(rt);
}

void dismiss_note(Runtime& rt, const std::string& from, const std::string& key) {
  (void)net::send_to_computer(*rt.net, from, protocol::Message{protocol::Message::NotificationDismiss{key}});
  remove_note(rt, from, key);
}

void reply_to_note(Runtime& rt, const std::string& from, const std::string& key, const std::string& text) {
  if (text::trim_white_space(text).empty()) return;
  bool can;
  {
    std::lock_guard lock(rt.view_mu);
    can = std::any_of(rt.status.notes.begin(), rt.status.notes.end(),
                      [&](const ui::Note& n) { return same_note(n, from, key) && n.can_reply; });
  }
  if (can) (void)net::send_to_computer(*rt.net, from, protocol::Message{protocol::Message::NotificationReply{key, text}});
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
