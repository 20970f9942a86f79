#pragma once
// Notes from other computers and the pictures they name.

#include <map>
#include <memory>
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
}  // namespace notes

// A computer went: its notes leave the status and their notifications are withdrawn.
void drop_notes_from(Runtime& rt, const std::string& id);

}  // namespace sk::runtime
