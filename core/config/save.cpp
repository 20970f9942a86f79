#include <map>
#include <mutex>
#include <set>

#include "core/base/kept.h"
#include "core/config/document.h"
#include "core/config/files/files.h"
#include "core/config/folders/folders.h"
#include "core/config/store.h"

namespace sk::config {
namespace {

// The write time moves once per clock tick, so another program's save in the same tick reads
// the same time; the stamp's file identity and size tell it apart.
using WriteTime = fsutil::FileStamp;

struct LastWrite {
  std::string text;
  WriteTime time;
};

// The process-wide state of settings saves. Lock order: taken alone, never
// while another lock of this module is held.
struct SaveRegistry {
  std::mutex save_lock;
  std::set<std::string> unreadable_at_start;
  std::map<std::string, std::uint64_t> written_stamps;
  std::map<std::string, LastWrite> last_written;
};

SaveRegistry& registry() {
  static Kept<SaveRegistry> r;
  return *r;
}

// Paths compare component by component: "a/b/" and "a//b" are "a/b".
std::string path_key(const std::filesystem::path& p) {
  std::filesystem::path n = p.lexically_normal();
  if (!n.empty() && n.filename().empty() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
  return fsutil::path_text(n);
}

}  // namespace

Status save_config(const Config& config, const std::filesystem::path& folder, std::uint64_t stamp) {
  const std::filesystem::path target = folder / "config.json";
  const std::string key = path_key(target);
  SaveRegistry& r = registry();
  std::lock_guard lock(r.save_lock);

  if (r.unreadable_at_start.contains(key))
    return Error::format("{} could not be read at start, and is not written over", fsutil::path_text(target));

  if (stamp != 0) {
    auto it = r.written_stamps.find(key);
    if (it != r.written_stamps.end() && it->second > stamp) return {};
  }

  std::string text;
  text.reserve(128);
  write_config_pretty(config, text);

  if (auto last = r.last_written.find(key); last != r.last_written.end() && last->second.text == text) {
    auto now = fsutil::file_stamp(target);
    if (now && *now == last->second.time) {
      if (stamp != 0) r.written_stamps[key] = stamp;
      return {};
    }
  }

  std::error_code ec;
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return fsutil::system_error(ec);
  }
  // A temporary file of this save's own: two saves at once never rename each other's half.
  if (Status placed = fsutil::replace_file_flushed(folder, "config.json", text); !placed) return placed;

  if (auto written = fsutil::file_stamp(target))
    r.last_written[key] = LastWrite{std::move(text), *written};
  else
    r.last_written.erase(key);
  if (stamp != 0) r.written_stamps[key] = stamp;
  return {};
}

Status save_config_to_dir(const Config& config) {
  auto dir = config_dir();
  if (!dir) return err_no_config_dir();
  return save_config(config, *dir, 0);
}

Status save_runtime_config(const StampedConfig& snapshot, const FolderSource& folders) {
  auto dir = config_dir(folders);
  if (!dir) return err_no_config_dir();
  return save_config(snapshot.config, *dir, snapshot.copy_stamp);
}

void readmit_config_file(const std::filesystem::path& path) {
  const std::string key = path_key(path);
  SaveRegistry& r = registry();
  std::lock_guard lock(r.save_lock);
  if (r.unreadable_at_start.erase(key) == 0) return;
  // Every copy taken so far has a stamp of at most copy_counter: all stay refused.
  std::uint64_t& floor = r.written_stamps[key];
  floor = std::max(floor, copy_counter.load() + 1);
}

void mark_unreadable_at_start(const std::filesystem::path& path) {
  SaveRegistry& r = registry();
  std::lock_guard lock(r.save_lock);
  r.unreadable_at_start.insert(path_key(path));
}

bool is_unreadable_at_start(const std::filesystem::path& path) {
  SaveRegistry& r = registry();
  std::lock_guard lock(r.save_lock);
  return r.unreadable_at_start.contains(path_key(path));
}

void reset_save_registry_for_tests() {
  SaveRegistry& r = registry();
  std::lock_guard lock(r.save_lock);
  r.unreadable_at_start.clear();
  r.written_stamps.clear();
  r.last_written.clear();
}

}  // namespace sk::config
