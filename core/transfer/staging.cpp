#include "core/transfer/staging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/config/files.h"
#include "core/transfer/items.h"
#include "fmt/format.h"

namespace sk::staging {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "skerrivale::staging";

std::uint64_t ms_of(const timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000;
}

std::uint64_t tree_size(const Path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    std::uint64_t add = S_ISDIR(st.st_mode) ? tree_size(it->path()) : static_cast<std::uint64_t>(st.st_size);
    total = transfer::saturating_add(total, add);
  }
  return total;
}

}  // namespace

Result<Path> create_staging_dir(Staging& staging, const Clock& clock) {
  std::uint64_t ms = clock.system_ms();
  std::uint64_t n = staging.counter.fetch_add(1);
  Path p = staging.root / fmt::format("t{}-{}", ms, n);
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return fsutil::system_error(ec).wrap(fmt::format("creating {}", p.string()));
  return p;
}

Path unsaved_path(const Path& folder) {
  Path p = folder;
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
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] != 't' || !text::is_valid_utf8(name)) continue;
    struct stat st{}, lst{};
    bool folder = ::stat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                  ::lstat(it->path().c_str(), &lst) == 0 && !S_ISLNK(lst.st_mode);
    if (folder) {
      // The last change of its entries: here a folder's access time moves whenever
      // it is listed (the sweep itself lists it), so it would never grow old.
      out.dirs.push_back({ms_of(st.st_mtim), tree_size(it->path()), it->path()});
    } else if (name.size() > kUnsavedSuffix.size() && name.ends_with(kUnsavedSuffix)) {
      out.markers.push_back(root / name.substr(0, name.size() - kUnsavedSuffix.size()));
    }
  }
  return out;
}

void stage_received(const Staging& staging, const std::vector<Path>& in_use, const Clock& clock) {
  std::error_code ec;
  if (!fs::is_directory(staging.root, ec)) return;
  std::uint64_t now = clock.system_ms();
  StagedListing listing = walk_staged_dir(staging.root);
  std::stable_sort(listing.dirs.begin(), listing.dirs.end(),
                   [](const StagedDir& a, const StagedDir& b) { return a.used_ms > b.used_ms; });
  auto old = [&](const StagedDir& d) { return now > d.used_ms && now - d.used_ms > kSweepAgeMs; };
  auto listed = [](const std::vector<Path>& list, const Path& p) {
    return std::find(list.begin(), list.end(), p) != list.end();
  };
  std::uint64_t total = 0;
  std::vector<const StagedDir*> candidates;
  for (const StagedDir& d : listing.dirs) {
    bool kept = listed(in_use, d.path) || (listed(listing.markers, d.path) && !old(d));
    if (kept) {
      total = transfer::saturating_add(total, d.size);
    } else {
      candidates.push_back(&d);
    }
  }
  for (const StagedDir* d : candidates) {
    total = transfer::saturating_add(total, d->size);
    if (total <= kSweepBytes && !old(*d)) continue;
    fs::remove_all(d->path, ec);
    if (ec) log::debug(kTarget, "could not remove {}: {}", d->path.string(), fsutil::system_error(ec));
    total = transfer::saturating_sub(total, d->size);
  }
  for (const Path& folder : listing.markers) {
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0) ::unlink(unsaved_path(folder).c_str());
  }
}

}  // namespace sk::staging
