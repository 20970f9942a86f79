#pragma once
// Staging folders: one fresh folder in the staging root for each batch of
// received files that has no folder the person chose (clipboard files, files
// on their way to the folder for received files), and the sweep that keeps the
// root to about a day and 1 GiB of them without touching what is in use.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/base/clock.h"
#include "core/base/error.h"

namespace sk::staging {

using Path = std::filesystem::path;

inline constexpr std::uint64_t kSweepBytes = 1ULL << 30;
inline constexpr std::uint64_t kSweepAgeMs = 86'400'000;
inline constexpr std::string_view kUnsavedSuffix = ".unsaved";

struct Staging {
  Path root;
  std::atomic<std::uint64_t> counter{0};
};

// "t{ms}-{n}" in the root, made with any missing parents. Safe from several threads.
Result<Path> create_staging_dir(Staging& staging, const Clock& clock);

// The marker beside a folder that asks the sweep to keep it for a day.
Path unsaved_path(const Path& folder);

struct StagedDir {
  std::uint64_t used_ms = 0;  // when it was last used, ms since 1970
  std::uint64_t size = 0;     // bytes of every file below it; links count 0
  Path path;
};

struct StagedListing {
  std::vector<StagedDir> dirs;  // in listing order
  std::vector<Path> markers;    // the folder each marker stands for
};

// The staging folders and markers directly in the root; entries that cannot be
// read are passed over.
StagedListing walk_staged_dir(const Path& root);

// Sweeps the root: folders that are or hold a path in use stay, marked folders stay a day, the rest
// stay while the most recently used fit in 1 GiB and are at most a day old.
void stage_received(const Staging& staging, const std::vector<Path>& in_use, const Clock& clock);

}  // namespace sk::staging
