#pragma once
// Loading and saving config.json. A file that does not parse is set aside; one
// that cannot be read is left in place and never written over until it has been
// read again or has gone. Saves are atomic: the text goes to a new owner-only
// temporary file of its own (config.json.XXXXXX.tmp), is flushed, and the file is
// renamed over config.json.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/error.h"
#include "core/config/config.h"
#include "core/config/folders/folders.h"

namespace sk::config {

inline constexpr const char* kLogTarget = "skerrivale_core::config";

// ---- saving

// Writes the settings into folder/config.json. A non-zero stamp older than one
// already written to that file is success without writing; so is a text equal to
// this process's last write into a file nobody has touched since. Saves of the
// whole process are serialised.
Status save_config(const Config& config, const std::filesystem::path& folder, std::uint64_t stamp);

// save_config into the config folder with stamp 0.
Status save_config_to_dir(const Config& config);

// The runtime's save of a stamped copy into the config folder that `folders` names.
Status save_runtime_config(const StampedConfig& snapshot, const FolderSource& folders = system_folders());

// Takes a file that was unreadable at start back into the saves; copies taken
// before this moment stay refused.
void readmit_config_file(const std::filesystem::path& path);

// Protects a settings file from every save until it is readmitted.
void mark_unreadable_at_start(const std::filesystem::path& path);
bool is_unreadable_at_start(const std::filesystem::path& path);

// ---- loading

// Whether the file's top-level `detailed_log` is the literal true. Reads the
// file once, quietly; any problem is false.
bool detailed_log_at_start();

// The settings to run with; never fails. Makes sure the identity key exists and
// moves the settings onto the computer id it gives.
Config open_config();
Config open_config_in(const std::filesystem::path& folder);

// The settings of a file that was protected at start, once it reads and parses.
std::optional<Config> reread_config();
std::optional<Config> reread_config_file(const std::filesystem::path& folder);

// Takes the re-read file's settings over the running ones, keeping what this run
// learned about each computer, and readmits the file.
void merge_reread_config(Config& running, Config incoming);
void merge_reread_config_in(Config& running, Config incoming, const std::filesystem::path& folder);

// Moves the record onto a new computer id; true when the id changed.
bool change_device_id(Config& config, const std::string& new_id);

// Takes this computer (under its id and its former id) out of its own trust
// group; true when an entry was removed.
bool drop_own_id_from_paired(Config& config);

// For tests: forgets every protected file, stamp and remembered write.
void reset_save_registry_for_tests();

}  // namespace sk::config
