#pragma once
// Putting received files in their place: the folder for received files (files
// sent with SendFiles) or the offer's staging folder (clipboard files), under
// safe names that take nothing that is already there. Folders are rebuilt only
// from the components admission made with files::folder_components, so nothing
// lands outside the folder it is put in.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/transfer/receiving/items.h"

namespace sk::transfer {

inline constexpr int kNumberedNames = 1000;

// A new folder for a received item inside the parent, its name made safe and,
// when taken, numbered "name (2)".
Result<Path> create_received_dir(const Path& parent, std::string_view name);

// Places the source in the folder (made when missing) under the safe name,
// numbered "stem (2).ext" while taken: moved (marked as from another computer
// first; copied when it cannot be moved) or, with copy, copied.
Result<Path> create_received_file(const Path& folder, std::string_view name, const Path& source, bool copy);

// The folders of one batch: each top folder is made once, inside the root,
// the rest of a file's components below it.
class TopFolders {
 public:
  explicit TopFolders(Path root) : root_(std::move(root)) {}
  const Path& root() const { return root_; }
  // The folder for a file that sat in these components (the root for none).
  Result<Path> folder_for(const files::Components& components);

 private:
  Path root_;
  std::map<std::string, Path> tops_;
};

// The name a saved item is placed under.
std::string placed_name(const IncomingOffer& offer, std::uint16_t item, const Path& saved);

// Files sent with SendFiles, moved from staging into the folder for received files.
struct SentFilesOutcome {
  std::uint64_t saved = 0;
  std::uint64_t failed = 0;
  std::optional<Error> first_error;
};
SentFilesOutcome place_sent_files(const IncomingOffer& offer, const Path& received_dir, const std::string& from);

// A clipboard offer's files, their folders rebuilt inside its staging folder;
// a file this computer already held elsewhere is copied, never moved.
std::vector<SavedFile> place_clipboard_files(const IncomingOffer& offer);

// What finishing a batch of files sent with SendFiles leaves for people: the
// runtime shows the note, the notification and the unsaved banner it answers.
struct SentFilesReport {
  SentFilesOutcome outcome;
  std::optional<std::string> flash;         // the status note for 6 s
  bool clear_note = false;                  // or the status note cleared
  std::optional<std::string> notification;  // "skerrivale-files"
  std::optional<Path> unsaved_dir;          // what is kept for a day, with the line
  std::optional<std::string> unsaved_line;
  bool sweep = false;                       // sweep the staging root afterwards
};
// Moves the batch into the folder for received files (none: it stays in
// staging), marks a staging folder that still holds files to be kept, and
// removes one that is empty now.
SentFilesReport finish_sent_files(const IncomingOffer& offer, const std::optional<Path>& received_dir,
                                  const Path& staging_root, const std::string& from);

// The texts people see about a batch of sent files.
std::string did_not_arrive_text(std::uint64_t missing, const std::string& from,
                                const std::optional<std::string>& reason);
std::string saved_text(std::uint64_t saved, const std::string& from, const std::string& where, std::uint64_t missing,
                       const std::optional<std::string>& reason);
std::string unsaved_line(std::uint64_t failed, const std::string& from, const Path& received_dir, const Error& first);

}  // namespace sk::transfer
