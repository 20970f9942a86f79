#pragma once
// The flat list of files behind copied or chosen files and folders, with their
// content hashes, bounded in count, depth and size; and the memory of hashes
// already taken, so that unchanged files are not read again.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/records.h"

namespace sk::transfer {

inline constexpr std::size_t kMaxCopiedFiles = 200;
inline constexpr std::size_t kMaxCopiedDepth = 16;
inline constexpr std::size_t kMaxRememberedHashes = 4096;
inline constexpr std::uint64_t kSendFileLimit = 1ULL << 40;

struct FileHash {
  std::string hash;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;  // last write, ns since 1970
};

// Paths compared component by component, "/" and "\" alike. Safe across threads.
class FileHashes {
 public:
  // Forgets everything once 4096 are held, then remembers this one.
  void remember_path(const std::filesystem::path& path, std::uint64_t size, std::optional<std::int64_t> modified,
                     std::string hash);
  // The remembered hash, when size and a known last-write time still match.
  std::optional<std::string> lookup(const std::filesystem::path& path, std::uint64_t size,
                                    std::optional<std::int64_t> modified) const;
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::filesystem::path, FileHash> map_;
};

struct CopiedFile {
  std::filesystem::path path;
  std::string folder;  // "Photos/2024" inside a copied folder Photos; empty for a lone file
  std::string hash;
  std::uint64_t len = 0;
};

struct CopiedFiles {
  std::vector<CopiedFile> files;
  std::map<std::string, std::uint64_t> left_out;  // per copied folder, what was left out in it
  bool truncated = false;                         // the 200-file limit was reached inside a folder
  // Copied paths that could not be read or added, and those after the 200th file.
  std::uint64_t paths_left_out = 0;
};

// The file as it is offered: named by the last part of its path.
protocol::ClipItem offered_file(const CopiedFile& f);

// Walks the paths in order; links inside copied folders are never followed.
CopiedFiles collect_copied_files(const std::vector<std::filesystem::path>& paths, std::uint64_t limit,
                                 FileHashes& hashes);

}  // namespace sk::transfer
