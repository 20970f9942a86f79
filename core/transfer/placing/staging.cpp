/*
 * Makes the staging folders and sweeps them. The sweep lists the root once with walk_staged_dir,
 * sets aside the folders that must stay, and then goes through the others from newest to oldest
 * against one running total of bytes. Markers come last, because whether one is still needed
 * depends on which folders the sweep has removed.
 */
#include "core/transfer/placing/staging.h"

#include <algorithm>
#include <limits>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/config/files/files.h"
#include "core/transfer/disk/file_io.h"
#include "core/transfer/receiving/items.h"
#include "fmt/format.h"

namespace sk::staging {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "skerrivale::staging";

// A time before 1970 becomes 0, since the cast would otherwise turn it into a huge value that
// looks like the future. Fractions are dropped: 1'999'999 ns is 1 ms.
std::uint64_t ms_of(std::int64_t ns) {
  if (ns < 0) return 0;
  return static_cast<std::uint64_t>(ns) / 1'000'000;
}

// Links are neither counted nor followed, so a link back to a parent cannot make this recurse
// forever. A folder that cannot be opened counts 0, and an error midway ends that folder's sum
// with what was added so far.
std::uint64_t tree_size(const Path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto e = transfer::file_io::entry(it->path(), /*follow_links=*/false);
    if (!e || e->kind == transfer::file_io::Kind::link) continue;
    std::uint64_t add = e->kind == transfer::file_io::Kind::folder ? tree_size(it->path()) : e->size;
    total = transfer::saturating_add(total, add);
  }
  return total;
}

}  // namespace

Result<Path> create_staging_dir(Staging& staging, const Clock& clock) {
  std::uint64_t ms = clock.system_ms();
  // The counter separates folders made in the same millisecond, and fetch_add gives two threads
  // different numbers.
  std::uint64_t n = staging.counter.fetch_add(1);
  Path p = staging.root / fmt::format("t{}-{}", ms, n);
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return fsutil::system_error(ec).wrap(fmt::format("creating {}", fsutil::path_text(p)));
  return p;
}

Path unsaved_path(const Path& folder) {
  Path p = folder;
  // += extends the last component, so "t1-0" gives "t1-0.unsaved" beside the folder; / would put
  // the marker inside it.
  p += kUnsavedSuffix;
  return p;
}

StagedListing walk_staged_dir(const Path& root) {
  StagedListing out;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = fsutil::path_text(it->path().filename());
    // Entries that do not start with 't' are left out here, so the sweep neither counts nor
    // removes them.
    if (name.empty() || name[0] != 't' || !text::is_valid_utf8(name)) continue;
    const auto st = transfer::file_io::entry(it->path(), /*follow_links=*/true);
    const auto lst = transfer::file_io::entry(it->path(), /*follow_links=*/false);
    bool folder = st && st->kind == transfer::file_io::Kind::folder && lst && lst->kind != transfer::file_io::Kind::link;
    if (folder) {
      // The last change of its entries: here a folder's access time moves whenever
      // it is listed (the sweep itself lists it), so it would never grow old.
      out.dirs.push_back({ms_of(st->modified_ns), tree_size(it->path()), it->path()});
    } else if (name.size() > kUnsavedSuffix.size() && name.ends_with(kUnsavedSuffix)) {
      out.markers.push_back(root / fsutil::path_from_utf8(name.substr(0, name.size() - kUnsavedSuffix.size())));
    }
  }
  return out;
}

void stage_received(const Staging& staging, const std::vector<Path>& in_use, const Clock& clock) {
  std::error_code ec;
  if (!fs::is_directory(staging.root, ec)) return;
  std::uint64_t now = clock.system_ms();
  StagedListing listing = walk_staged_dir(staging.root);
  // Newest first, so the most recently used folders get the space.
  std::stable_sort(listing.dirs.begin(), listing.dirs.end(),
                   [](const StagedDir& a, const StagedDir& b) { return a.used_ms > b.used_ms; });
  // The first comparison keeps a time in the future from wrapping in the subtraction. A folder
  // exactly one day old is not old yet.
  auto old = [&](const StagedDir& d) { return now > d.used_ms && now - d.used_ms > kSweepAgeMs; };
  auto listed = [](const std::vector<Path>& list, const Path& p) {
    return std::find(list.begin(), list.end(), p) != list.end();
  };
  // A path in use may lie deeper than the folder itself: a file being sent, or a
  // pasted file inside a folder put back together.
  auto holds_in_use = [&](const Path& folder) {
    return std::any_of(in_use.begin(), in_use.end(), [&](const Path& p) {
      // Compares whole components: "t2-0" holds "t2-0/b.txt", but "t2-00" does not, as a
      // comparison of plain text might claim.
      auto [f, q] = std::mismatch(folder.begin(), folder.end(), p.begin(), p.end());
      return f == folder.end();
    });
  };
  std::uint64_t total = 0;
  std::vector<const StagedDir*> candidates;
  // The folders that stay are added up before any candidate is weighed, so they use up the limit
  // first.
  for (const StagedDir& d : listing.dirs) {
    bool kept = holds_in_use(d.path) || (listed(listing.markers, d.path) && !old(d));
    if (kept) {
      total = transfer::saturating_add(total, d.size);
    } else {
      candidates.push_back(&d);
    }
  }
  for (const StagedDir* d : candidates) {
    total = transfer::saturating_add(total, d->size);
    if (total <= kSweepBytes && !old(*d)) continue;
    transfer::file_io::remove_tree(d->path, ec);
    if (ec) log::debug(kTarget, "could not remove {}: {}", fsutil::path_text(d->path), fsutil::system_error(ec));
    // A removed folder gives its bytes back, so an older, smaller one may still fit. With 0.75 GiB
    // counted, one of 0.5 GiB goes and one of 100 bytes after it stays.
    total = transfer::saturating_sub(total, d->size);
  }
  for (const Path& folder : listing.markers) {
    // Drops a marker once its folder is gone, including a folder removed in the loop above.
    if (!transfer::file_io::entry(folder, /*follow_links=*/false)) (void)fsutil::remove_file(unsaved_path(folder));
  }
}

}  // namespace sk::staging
