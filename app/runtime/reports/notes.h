#pragma once
// Notes from other computers and the pictures they name.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/runtime/runtime.h"

namespace sk::runtime {

namespace notes {
using IconPictures = std::map<std::string, std::shared_ptr<const std::string>>;
using IconsExpected = std::map<std::string, std::set<std::string>>;  // sender -> icon keys

// The system notification of a note: "{from}/{key}".
std::string tag_of(const ui::Note& n);
// False for a note of that sender and key, whose tag then joins `tags`.
bool keep_unless_matching(const std::string& from, const std::string& key, const ui::Note& note,
                          std::vector<std::string>& tags);
// Drops every picture that no note and no sender's expected set names.
void prune_icons(const std::vector<ui::Note>& list, IconPictures& pictures, const IconsExpected& expected);

// The same over the runtime's notes and pictures, under their locks.
void prune_note_icons(Runtime& rt);

inline constexpr std::size_t kMaxNotes = 50;
inline constexpr std::size_t kMaxIconsPerSender = 128;
inline constexpr std::size_t kMaxIconBytes = 65536;
inline constexpr std::uint32_t kMaxIconSide = 256;

// "{app} · {title}", with the sender's name when the title is blank.
std::string heading(const ui::Note& note);

// A Notification from a connected computer; `icon` is the picture it names.
void receive_note(Runtime& rt, const std::string& from, ui::Note note, const std::optional<std::string>& icon);
// A NotificationIcon: a small PNG, kept under its SHA-256 while something names it.
void receive_note_icon(Runtime& rt, const std::string& from, const std::string& key, const protocol::Bytes& png);
// A NotificationGone, or the person's dismissal: the note leaves, with its notification.
void remove_note(Runtime& rt, const std::string& from, const std::string& key);
void dismiss_note(Runtime& rt, const std::string& from, const std::string& key);
void reply_to_note(Runtime& rt, const std::string& from, const std::string& key, const std::string& text);
}  // namespace notes

// A computer went: its notes leave the status and their notifications are withdrawn.
void drop_notes_from(Runtime& rt, const std::string& id);

}  // namespace sk::runtime
