/*
 * Builds the texts about transfers from names, counts and sizes, and recognises the receiving ones
 * again by their wording alone. The wording in receiving_note and progress_note is therefore tied
 * to is_receiving_note_about: change one and the other has to follow.
 */
#include "core/transfer/notes.h"

#include <algorithm>

#include "core/transfer/receiving/incoming.h"
#include "fmt/format.h"

namespace sk::transfer {

std::string receiving_note(const std::vector<ClipItem>& items, const std::string& from) {
  auto files = static_cast<std::uint64_t>(
      std::count_if(items.begin(), items.end(), [](const ClipItem& c) { return as_file(c) != nullptr; }));
  return fmt::format("Receiving {} from {}", count_text(std::min<std::uint64_t>(files, kFileOfferItemLimit)), from);
}

std::string progress_note(const std::string& from, std::uint64_t received, std::uint64_t total) {
  return fmt::format("Receiving from {}: {} of {}", from, mb_text(received), mb_text(total));
}

bool is_receiving_note_about(std::string_view line, const std::string& name) {
  // The name must end the line or be followed by a colon, so "Receiving 2 files from Study 2" is
  // not taken for a note about "Study". Texts from carrying_on_note and sending_note start
  // differently and do not match.
  std::string tail = " from " + name;
  std::string progress = "Receiving from " + name + ": ";
  return (line.starts_with("Receiving ") && line.ends_with(tail)) || line.starts_with(progress);
}

std::string sending_note(std::uint64_t files, const std::string& to) {
  return fmt::format("Sending {} to {}", count_text(files), to);
}

std::string carrying_on_note(std::uint64_t files, const std::string& from) {
  return fmt::format("Carrying on with {} from {}", count_text(files), from);
}

std::string went_away_note(const std::string& name, std::uint64_t files) {
  return fmt::format("{} went away with {} still to come; they carry on when it is back", name, count_text(files));
}

std::string connection_dropped_text(const std::string& name) {
  return fmt::format("the connection to {} dropped before it was all through", name);
}

}  // namespace sk::transfer
