/*
 * Takes the files an offer has saved and puts them in their final folders one by one, so a file
 * that fails is logged and the rest go on. finish_sent_files runs place_sent_files for a batch and
 * turns its counts into texts and flags; place_clipboard_files does the placing for clipboard
 * offers. Both get folders from TopFolders and names from placed_name, and leave the move or copy
 * to create_received_file.
 */
#include "core/transfer/placing/received.h"

#include <system_error>

#include "core/base/log.h"
#include "core/config/files/files.h"
#include "core/files/names.h"
#include "core/transfer/placing/elsewhere.h"
#include "core/transfer/disk/file_io.h"
#include "fmt/format.h"

namespace sk::transfer {

// The top folder may get a numbered name, so it is remembered under the name that was sent: if
// "Photos" is taken, {"Photos", "2024"} gives "Photos (2)/2024", and later files from "Photos"
// join it there. A failure is not remembered, so the next file tries again.
Result<Path> TopFolders::folder_for(const files::Components& components) {
  if (components.empty()) return root_;
  auto top = tops_.find(components.front());
  if (top == tops_.end()) {
    SK_TRY(Path made, create_received_dir(root_, components.front()));
    top = tops_.emplace(components.front(), std::move(made)).first;
  }
  Path p = top->second;
  // The lower folders are only added to the path here; create_received_file makes them when it
  // places the file.
  for (std::size_t i = 1; i < components.size(); ++i) p /= fsutil::path_from_utf8(components[i]);
  return p;
}

// The name kept for the item in folder_names wins. Otherwise the saved file's own name is used,
// with a fixed fallback when the path has no last part.
std::string placed_name(const IncomingOffer& offer, std::uint16_t item, const Path& saved) {
  auto n = offer.folder_names.find(item);
  if (n != offer.folder_names.end()) return n->second;
  std::string last = fsutil::path_text(saved.filename());
  return last.empty() ? std::string(files::kFallbackName) : last;
}

SentFilesOutcome place_sent_files(const IncomingOffer& offer, const Path& received_dir, const std::string& from) {
  constexpr std::string_view kTarget = "skerrivale::runtime::transfers";
  SentFilesOutcome out;
  TopFolders folders(received_dir);
  // Every failure is counted but only the first error is kept, so first_error is set whenever
  // failed is above zero.
  auto fail = [&](Error e) {
    ++out.failed;
    if (!out.first_error) out.first_error = std::move(e);
  };
  for (const auto& [item, file] : offer.saved) {
    std::string name = placed_name(offer, item, file.path);
    auto f = offer.folders.find(item);
    Result<Path> folder = f == offer.folders.end() ? Result<Path>(received_dir) : folders.folder_for(f->second);
    if (!folder) {
      // folder_for returns the root when there are no components, so a failure means there is at
      // least one and front() has something to read.
      log::warn(kTarget, "could not make a folder for {} from {}: {}", f->second.front(), from, folder.error());
      fail(std::move(folder).error());
      continue;
    }
    Result<Path> placed = create_received_file(*folder, name, file.path, false);
    if (!placed) {
      log::warn(kTarget, "could not save {} from {}: {}", name, from, placed.error());
      fail(std::move(placed).error());
      continue;
    }
    log::info(kTarget, "received {} from {}", fsutil::path_text(*placed), from);
    ++out.saved;
  }
  return out;
}

// Returns the files with their paths after placing. A file without a folder to rebuild keeps its
// saved path; one that could not be placed is left out of the result.
std::vector<SavedFile> place_clipboard_files(const IncomingOffer& offer) {
  constexpr std::string_view kTarget = "skerrivale::runtime";
  std::vector<SavedFile> placed;
  std::optional<TopFolders> folders;
  if (offer.folder) folders.emplace(*offer.folder);
  for (const auto& [item, file] : offer.saved) {
    auto f = offer.folders.find(item);
    if (!folders || f == offer.folders.end() || f->second.empty()) {
      placed.push_back(file);
      continue;
    }
    Result<Path> folder = folders->folder_for(f->second);
    if (!folder) {
      log::warn(kTarget, "could not put the folder {} back together: {}", f->second.front(), folder.error());
      continue;
    }
    std::string name = placed_name(offer, item, file.path);
    // Only what arrived into the staging folder moves; a file held here already is copied.
    auto rel = file.path.lexically_relative(*offer.folder);
    // The test compares path text only. With staging folder "/s/o1", the file "/s/o1/3" gives "3"
    // and is inside, while "/home/x" gives "../../home/x" and is not. An empty result means no
    // relative path exists, which also counts as outside, so the file is copied.
    bool inside = !rel.empty() && *rel.begin() != "..";
    Result<Path> at = create_received_file(*folder, name, file.path, !inside);
    if (!at) {
      log::warn(kTarget, "could not put {} back in its folder: {}", name, at.error());
      continue;
    }
    placed.push_back({*at, file.hash});
  }
  return placed;
}

SentFilesReport finish_sent_files(const IncomingOffer& offer, const std::optional<Path>& received_dir,
                                  const Path& staging_root, const std::string& from) {
  constexpr std::string_view kTarget = "skerrivale::runtime::transfers";
  SentFilesReport r;
  // These files never arrived. They are counted apart from outcome.failed, which holds files that
  // arrived but could not be placed.
  std::uint64_t missing = offer.failed;
  const std::optional<std::string>& reason = offer.first_failure;
  auto nothing_saved = [&] {
    if (missing == 0) {
      r.clear_note = true;
    } else {
      r.flash = did_not_arrive_text(missing, from, reason);
    }
  };
  if (offer.saved.empty()) {
    nothing_saved();
    return r;
  }
  if (!received_dir) {
    log::warn(kTarget, "nowhere to put the files from {}: no downloads folder", from);
    // The saved files stay in staging: nothing has been moved, and no removal or sweep is asked
    // for.
    r.clear_note = true;
    return r;
  }
  r.outcome = place_sent_files(offer, *received_dir, from);
  if (r.outcome.failed > 0) {
    std::string line = unsaved_line(r.outcome.failed, from, *received_dir, *r.outcome.first_error);
    log::warn(kTarget, "{}", line);
    r.unsaved_dir = offer.folder.value_or(staging_root);
    if (offer.folder) {
      Path marker = *offer.folder;
      // += extends the folder's own name, so the marker for "t1-0" is "t1-0.unsaved" beside the
      // folder and not a file inside it.
      marker += ".unsaved";
      if (std::error_code e = file_io::create_if_missing(marker)) {
        log::warn(kTarget, "could not mark {} to be kept: {}", fsutil::path_text(marker), fsutil::system_error(e));
      }
    }
    r.unsaved_line = std::move(line);
  }
  // Any unsaved line and folder set above stay in the report; only the status note is decided
  // here.
  if (r.outcome.saved == 0) {
    nothing_saved();
    return r;
  }
  const std::string where = fsutil::path_text(*received_dir);
  r.flash = saved_text(r.outcome.saved, from, where, missing, reason);
  std::string last = fsutil::path_text(received_dir->filename());
  // A path ending in a separator has an empty last part, so "/home/x/Downloads/" needs its parent
  // path to give "Downloads". A bare root stays empty even then, and the notification shows the
  // full path.
  if (last.empty()) last = fsutil::path_text(received_dir->parent_path().filename());
  r.notification = saved_text(r.outcome.saved, from, last.empty() ? where : last, missing, reason);
  // Comes after the moves, since the folder can go only once they have emptied it; files that
  // could not be placed hold it in place.
  if (offer.folder) file_io::remove_if_empty(*offer.folder);
  r.sweep = true;
  return r;
}

std::string did_not_arrive_text(std::uint64_t missing, const std::string& from,
                                const std::optional<std::string>& reason) {
  return fmt::format("{} from {} did not arrive{}", count_text(missing), from, reason ? ": " + *reason : "");
}

// With 2 saved and 1 missing without a reason, this gives "2 files from Study saved to Downloads;
// 1 file did not arrive".
std::string saved_text(std::uint64_t saved, const std::string& from, const std::string& where, std::uint64_t missing,
                       const std::optional<std::string>& reason) {
  std::string suffix =
      missing ? fmt::format("; {} did not arrive{}", count_text(missing), reason ? ": " + *reason : "") : "";
  return fmt::format("{} from {} saved to {}{}", count_text(saved), from, where, suffix);
}

std::string unsaved_line(std::uint64_t failed, const std::string& from, const Path& received_dir, const Error& first) {
  bool one = failed == 1;
  return fmt::format("{} from {} arrived but could not be saved to {}: {}. {} kept for a day where {} arrived.",
                     count_text(failed), from, fsutil::path_text(received_dir), first, one ? "It is" : "They are",
                     one ? "it" : "they");
}

}  // namespace sk::transfer
