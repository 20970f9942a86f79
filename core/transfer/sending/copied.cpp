#include "core/transfer/sending/copied.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/config/files/files.h"
#include "core/transfer/disk/file_io.h"
#include "core/transfer/hash.h"
#include "core/transfer/receiving/items.h"
#include "fmt/format.h"

namespace sk::transfer {

namespace {

constexpr std::string_view kTarget = "skerrivale::runtime";

namespace fs = std::filesystem;

using file_io::Kind;

fs::path key_of(const fs::path& p) {
  std::string s = fsutil::path_text(p);
  std::replace(s.begin(), s.end(), '\\', '/');
  return fsutil::path_from_utf8(s);
}

// The text of a path in log lines.
std::string shown(const fs::path& p) { return fsutil::path_text(p); }


std::string top_of(const std::string& place) { return place.substr(0, place.find('/')); }

// Why an entry that is neither a file, a folder nor a link is not shared.
std::string_view kind_reason(Kind kind) {
  switch (kind) {
    case Kind::fifo: return "it is a named pipe";
    case Kind::socket: return "it is a socket";
    case Kind::device: return "it is a device";
    default: return "it is not a regular file";
  }
}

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
      const std::optional<file_io::Entry> st = file_io::entry(p, /*follow_links=*/true);
      if (!st) {
        ++out_.paths_left_out;
        continue;
      }
      if (st->kind == Kind::folder) {
        std::string place = text::lossy_utf8(fsutil::path_text(p.filename()));
        if (place.empty()) place = text::lossy_utf8(fsutil::path_text(p.parent_path().filename()));
        if (place.empty()) place = "folder";
        walk(p, place);
        if (stopped_) {
          out_.paths_left_out += paths.size() - i - 1;
          break;
        }
      } else if (!entry(p, *st, "")) {
        ++out_.paths_left_out;
      }
    }
    return std::move(out_);
  }

 private:
  void walk(const fs::path& folder, const std::string& place) {
    if (static_cast<std::size_t>(std::count(place.begin(), place.end(), '/')) >= kMaxCopiedDepth) {
      log::info(kTarget, "not going deeper than {} folders into {}", kMaxCopiedDepth, shown(folder));
      ++out_.left_out[top_of(place)];
      return;
    }
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
      log::info(kTarget, "could not read {}", shown(folder));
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
      const std::optional<file_io::Entry> st = file_io::entry(e, /*follow_links=*/false);
      if (!st || e.filename().empty() || st->kind == Kind::link) continue;
      if (st->kind == Kind::folder) {
        walk(e, place + "/" + text::lossy_utf8(fsutil::path_text(e.filename())));
        if (stopped_) return;
      } else if (!entry(e, *st, place)) {
        ++out_.left_out[top_of(place)];
      }
    }
  }

  bool entry(const fs::path& p, const file_io::Entry& st, const std::string& place) {
    if (st.kind == Kind::folder || st.kind == Kind::link) return false;
    // Never opened: a named pipe would hold the walk until something wrote to it.
    if (st.kind != Kind::file) {
      log::warn("skerrivale::runtime::shared_clipboard", "not sharing {}: {}", shown(p), kind_reason(st.kind));
      return false;
    }
    auto size = st.size;
    if (size > limit_) {
      log::info(kTarget, "not sharing {}: {} is over the {} limit", shown(p), mb_text(size), mb_text(limit_));
      return false;
    }
    std::optional<std::int64_t> modified = st.modified_ns;
    std::optional<std::string> hash = hashes_.lookup(p, size, modified);
    if (!hash) {
      auto h = content_hash(p);
      if (!h) {
        log::warn("skerrivale::runtime::shared_clipboard", "not sharing {}: {}", shown(p), h.error());
        return false;
      }
      if (h->bytes_read != size) {
        log::info(kTarget, "not sharing {}: it changed while being read", shown(p));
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

protocol::ClipItem offered_file(const CopiedFile& f) {
  return protocol::ClipItem::File{text::lossy_utf8(fsutil::path_text(f.path.filename())), f.len, f.hash, f.folder};
}

CopiedFiles collect_copied_files(const std::vector<fs::path>& paths, std::uint64_t limit, FileHashes& hashes) {
  return Collector(limit, hashes).run(paths);
}

}  // namespace sk::transfer
