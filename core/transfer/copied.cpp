#include "core/transfer/copied.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/transfer/hash.h"
#include "core/transfer/items.h"
#include "fmt/format.h"

namespace sk::transfer {

namespace {

constexpr std::string_view kTarget = "skerrivale::runtime";

namespace fs = std::filesystem;

fs::path key_of(const fs::path& p) {
  std::string s = p.string();
  std::replace(s.begin(), s.end(), '\\', '/');
  return fs::path(s);
}

std::optional<std::int64_t> modified_of(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}


std::string top_of(const std::string& place) { return place.substr(0, place.find('/')); }

class Collector {
 public:
  Collector(std::uint64_t limit, FileHashes& hashes) : limit_(limit), hashes_(hashes) {}

  CopiedFiles run(const std::vector<fs::path>& paths) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const fs::path& p = paths[i];
      if (out_.files.size() >= kMaxCopiedFiles) {
        log::info(kTarget, "more than {} files; the rest are not sent", kMaxCopiedFiles);
        out_.paths_left_out += paths.size() - i;
        break;
      }
      struct stat st{};
      if (::stat(p.c_str(), &st) != 0) {
        ++out_.paths_left_out;
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        std::string place = text::lossy_utf8(p.filename().string());
        if (place.empty()) place = text::lossy_utf8(p.parent_path().filename().string());
        if (place.empty()) place = "folder";
        walk(p, place);
        if (stopped_) {
          out_.paths_left_out += paths.size() - i - 1;
          break;
        }
      } else if (!entry(p, st, "")) {
        ++out_.paths_left_out;
      }
    }
    return std::move(out_);
  }

 private:
  void walk(const fs::path& folder, const std::string& place) {
    if (static_cast<std::size_t>(std::count(place.begin(), place.end(), '/')) >= kMaxCopiedDepth) {
      log::info(kTarget, "not going deeper than {} folders into {}", kMaxCopiedDepth, folder.string());
      ++out_.left_out[top_of(place)];
      return;
    }
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
      log::info(kTarget, "could not read {}", folder.string());
      ++out_.left_out[top_of(place)];
      return;
    }
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end());
    for (const fs::path& e : entries) {
      if (out_.files.size() >= kMaxCopiedFiles) {
        out_.truncated = true;
        stopped_ = true;
        return;
      }
      struct stat st{};
      if (::lstat(e.c_str(), &st) != 0 || e.filename().empty() || S_ISLNK(st.st_mode)) continue;
      if (S_ISDIR(st.st_mode)) {
        walk(e, place + "/" + text::lossy_utf8(e.filename().string()));
        if (stopped_) return;
      } else if (!entry(e, st, place)) {
        ++out_.left_out[top_of(place)];
      }
    }
  }

  bool entry(const fs::path& p, const struct stat& st, const std::string& place) {
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return false;
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > limit_) {
      log::info(kTarget, "not sharing {}: {} is over the {} limit", p.string(), mb_text(size), mb_text(limit_));
      return false;
    }
    auto modified = modified_of(st);
    std::optional<std::string> hash = hashes_.lookup(p, size, modified);
    if (!hash) {
      auto h = content_hash(p);
      if (!h) {
        log::warn("skerrivale::runtime::shared_clipboard", "not sharing {}: {}", p.string(), h.error());
        return false;
      }
      if (h->bytes_read != size) {
        log::info(kTarget, "not sharing {}: it changed while being read", p.string());
        return false;
      }
      hashes_.remember_path(p, size, modified, h->hash);
      hash = std::move(h->hash);
    }
    out_.files.push_back({p, place, std::move(*hash), size});
    return true;
  }

  std::uint64_t limit_;
  FileHashes& hashes_;
  CopiedFiles out_;
  bool stopped_ = false;
};

}  // namespace

void FileHashes::remember_path(const fs::path& path, std::uint64_t size, std::optional<std::int64_t> modified,
                               std::string hash) {
  std::lock_guard lock(mu_);
  if (map_.size() >= kMaxRememberedHashes) map_.clear();
  map_[key_of(path)] = FileHash{std::move(hash), size, modified};
}

std::optional<std::string> FileHashes::lookup(const fs::path& path, std::uint64_t size,
                                              std::optional<std::int64_t> modified) const {
  std::lock_guard lock(mu_);
  auto it = map_.find(key_of(path));
  if (it == map_.end() || !modified || !it->second.modified || *it->second.modified != *modified ||
      it->second.size != size) {
    return std::nullopt;
  }
  return it->second.hash;
}

std::size_t FileHashes::size() const {
  std::lock_guard lock(mu_);
  return map_.size();
}

CopiedFiles collect_copied_files(const std::vector<fs::path>& paths, std::uint64_t limit, FileHashes& hashes) {
  return Collector(limit, hashes).run(paths);
}

}  // namespace sk::transfer
