/*
 * Turns config.json into settings the run can start with, and later folds a file that could not be
 * used at start back into them. Loading falls back to defaults, then moves the record onto the id
 * of the key in the same folder, and saves again if that changed something. A file left in place
 * unused is marked in the process-wide save registry; the mark makes saves refuse it and makes the
 * reread functions look at it. A reread is followed by a merge, which lifts the mark as its last
 * step.
 */
#include <set>

#include "core/base/log.h"
#include "core/config/document.h"
#include "core/config/files/files.h"
#include "core/config/folders/folders.h"
#include "core/config/identity.h"
#include "core/config/store.h"
#include "core/json/reader.h"

namespace sk::config {
namespace {

// Only the top-level member is looked at; the whole text must still be JSON.
bool detailed_log_in(std::string_view bytes) {
  json::Reader r(bytes);
  if (r.peek() != '{') return false;
  if (!r.begin_object("a map")) return false;
  bool first = true, more = true, on = false;
  for (;;) {
    std::string_view key;
    if (!r.next_key(first, more, key)) return false;
    if (!more) break;
    const bool wanted = key == "detailed_log";
    if (!r.colon()) return false;
    if (wanted) {
      const int c = r.peek();
      // Reset at each occurrence, so the last duplicate decides: true followed by the string
      // "true" ends as false.
      on = false;
      if (c == 't' || c == 'f') {
        if (!r.read_bool(on)) return false;
        // read_bool has consumed the value, so the skip below must not run for it.
        continue;
      }
    }
    if (!r.skip_value_within_depth()) return false;
  }
  // Text after the closing brace makes finish() fail, so a true that was read does not count on
  // its own.
  return r.finish() && on;
}

// Replaces the extension ".json", so config.json becomes config.json.broken in the same folder.
std::filesystem::path broken_name(const std::filesystem::path& settings) {
  std::filesystem::path p = settings;
  p.replace_extension(".json.broken");
  return p;
}

}  // namespace

bool detailed_log_at_start() {
  auto dir = config_dir();
  if (!dir) return false;
  auto read = fsutil::read_file(*dir / "config.json");
  return read.ok() && detailed_log_in(read.bytes);
}

Config open_config() {
  auto dir = config_dir();
  // Without a config folder no key is loaded and nothing is saved.
  if (!dir) return Config::make_default();
  return open_config_in(*dir);
}

Config open_config_in(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "config.json";
  Config config;
  fsutil::ReadFile read = fsutil::read_file_with_retry(path);
  if (read.not_found()) {
    config = Config::make_default();
    if (Status s = save_config(config, folder, 0); !s)
      log::warn(kLogTarget, "could not write initial config: {}", s.error());
  } else if (!read.ok()) {
    log::error(kLogTarget, "config at {} could not be read ({}); running with defaults and leaving it untouched",
               fsutil::path_text(path), read.error());
    // Must come before the save at the end of the id step, which would otherwise put the defaults
    // in place of the file.
    mark_unreadable_at_start(path);
    config = Config::make_default();
  } else if (auto parsed = parse_config_json(read.bytes)) {
    config = std::move(parsed).value();
  } else {
    // The bad file has to leave its place before the id step saves defaults under that name; if it
    // cannot, it is protected below instead.
    auto moved = files::move_aside(path, broken_name(path));
    if (moved) {
      log::warn(kLogTarget, "config at {} is unreadable ({}); starting fresh, the old file is at {}",
                fsutil::path_text(path), parsed.error(), fsutil::path_text(*moved));
    } else {
      log::error(kLogTarget,
                 "config at {} is unreadable ({}) and could not be moved aside ({}); running with defaults and "
                 "leaving it untouched",
                 fsutil::path_text(path), parsed.error(), moved.error());
      mark_unreadable_at_start(path);
    }
    config = Config::make_default();
  }

  auto key = identity::load_or_create_secret_key(folder);
  if (!key) {
    log::error(kLogTarget, "no usable key file: {}", key.error());
    // Without a key there is no id to move to, so the record goes out as loaded and is not saved
    // here.
    return config;
  }
  const bool id_changed = change_device_id(config, key->id());
  // Runs after the id change because it looks for both the new id and the former one. Kept as a
  // statement of its own: inside the || below it would be skipped whenever the id had changed.
  const bool dropped = drop_own_id_from_paired(config);
  if (id_changed || dropped) {
    if (Status s = save_config(config, folder, 0); !s)
      log::warn(kLogTarget, "could not save migrated config: {}", s.error());
  }
  return config;
}

std::optional<Config> reread_config() {
  auto dir = config_dir();
  if (!dir) return std::nullopt;
  return reread_config_file(*dir);
}

std::optional<Config> reread_config_file(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "config.json";
  // A file that was loaded normally is not read again; this function acts on protected ones alone.
  if (!is_unreadable_at_start(path)) return std::nullopt;
  fsutil::ReadFile read = fsutil::read_file(path);
  if (read.not_found()) {
    log::info(kLogTarget, "{} has gone since it could not be read at start; this run's settings are saved again",
              fsutil::path_text(path));
    // With the file gone there is nothing to protect or to merge, so saves are let through again.
    readmit_config_file(path);
    return std::nullopt;
  }
  // Here and on a parse failure the protection stays, and the file is not moved aside.
  if (!read.ok()) return std::nullopt;
  auto parsed = parse_config_json(read.bytes);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

void merge_reread_config(Config& running, Config incoming) {
  auto dir = config_dir();
  if (!dir) return;
  merge_reread_config_in(running, std::move(incoming), *dir);
}

void merge_reread_config_in(Config& running, Config incoming, const std::filesystem::path& folder) {
  // Done first, so that the file's entries for its own id already sit under the running id when
  // the maps are joined. The file's id becomes the legacy id.
  change_device_id(incoming, running.device_id);

  // Every computer this run holds a trust decision about keeps exactly this
  // run's decisions.
  std::set<std::string> decided;
  for (const auto& [id, _] : running.paired) decided.insert(id);
  decided.insert(running.blocked.begin(), running.blocked.end());
  for (const auto& [id, _] : running.forgotten) decided.insert(id);
  for (const auto& [id, _] : running.forgotten_here) decided.insert(id);
  for (const auto& [id, _] : running.forgotten_notes) decided.insert(id);
  // Each decided id leaves all five maps before the run's entries go in. Otherwise a computer
  // blocked in this run but paired in the file would end up both blocked and paired.
  for (const auto& id : decided) {
    incoming.paired.erase(id);
    incoming.blocked.erase(id);
    incoming.forgotten.erase(id);
    incoming.forgotten_here.erase(id);
    incoming.forgotten_notes.erase(id);
  }
  for (auto& [id, p] : running.paired) incoming.paired.insert_or_assign(id, std::move(p));
  incoming.blocked.merge(running.blocked);
  for (auto& [id, t] : running.forgotten) incoming.forgotten.insert_or_assign(id, t);
  for (auto& [id, t] : running.forgotten_here) incoming.forgotten_here.insert_or_assign(id, t);
  for (auto& [id, n] : running.forgotten_notes) incoming.forgotten_notes.insert_or_assign(id, std::move(n));

  // What this run knows about a device replaces the file's entry.
  for (auto& [id, d] : running.known_devices) incoming.known_devices.insert_or_assign(id, std::move(d));
  // The file's positions win.
  for (auto& [id, offset] : running.layout.positions) incoming.layout.positions.emplace(id, offset);
  incoming.cable_phones.merge(running.cable_phones);

  // Needed after the joining, since either side may have paired this computer's present or former
  // id.
  drop_own_id_from_paired(incoming);
  running = std::move(incoming);
  // Readmitting raises the stamp floor, so a copy of the settings taken before this point cannot
  // replace the file.
  readmit_config_file(folder / "config.json");
}

bool change_device_id(Config& config, const std::string& new_id) {
  if (config.device_id == new_id) return false;
  std::string former = std::move(config.device_id);
  config.device_id = new_id;
  // A record that had no id keeps the legacy id it already holds.
  if (former.empty()) return true;
  if (auto node = config.layout.positions.extract(former)) {
    // An entry already stored under the new id is replaced by the moved one.
    config.layout.positions.insert_or_assign(new_id, node.mapped());
  }
  if (auto node = config.known_devices.extract(former)) {
    // The id inside the entry has to follow its key.
    node.mapped().id = new_id;
    config.known_devices.insert_or_assign(new_id, std::move(node.mapped()));
  }
  // Moved out last, as the lookups above still need it. The paired map is left as it is;
  // drop_own_id_from_paired deals with it.
  config.legacy_device_id = std::move(former);
  return true;
}

bool drop_own_id_from_paired(Config& config) {
  bool removed = false;
  auto drop = [&](const std::string& id) {
    if (config.paired.erase(id) > 0) {
      log::info(kLogTarget, "dropping this computer from its own trust group");
      removed = true;
    }
  };
  // Empty ids are passed over, so an entry under an empty key is not taken for this computer.
  if (!config.device_id.empty()) drop(config.device_id);
  if (config.legacy_device_id && !config.legacy_device_id->empty()) drop(*config.legacy_device_id);
  return removed;
}

}  // namespace sk::config
