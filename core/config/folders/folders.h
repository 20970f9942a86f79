#pragma once
// The per-user folders: config (settings, identity key, files that must survive
// a restart), cache (files that may be lost) and received (files from other
// computers). SKERRIVALE_CONFIG_DIR puts all three inside one folder. Lookups
// compute paths only, create nothing and read the environment on every call.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace sk::config {

using Path = std::filesystem::path;

// The system's half of the lookup: its environment and its per-user folders.
class FolderSource {
 public:
  virtual ~FolderSource() = default;
  virtual std::optional<std::string> env(const char* name) const = 0;
  // The program's own config and cache folders below the user's known folders,
  // and the user's download folder; none when the system cannot give them.
  virtual std::optional<Path> user_config_dir() const = 0;
  virtual std::optional<Path> user_cache_dir() const = 0;
  virtual std::optional<Path> user_download_dir() const = 0;
};

// This system's folders (XDG base directories here).
const FolderSource& system_folders();

std::optional<Path> config_dir(const FolderSource& source = system_folders());
std::optional<Path> cache_dir(const FolderSource& source = system_folders());
std::optional<Path> received_dir(const FolderSource& source = system_folders());
std::optional<Path> config_file_path(const FolderSource& source = system_folders());

// "no config directory available"
Error err_no_config_dir();

// Windows path building: the separator "\" goes between base and name unless the
// base is empty or already ends in "\" or "/".
std::string windows_join(std::string_view base, std::string_view name);

// The XDG rule on Linux for one base directory: the variable when it holds an
// absolute path, else the home folder followed by the fallback; then "skerrivale".
std::optional<Path> xdg_dir(std::optional<std::string> value, std::optional<std::string> home,
                            std::string_view fallback_below_home);

// The download folder named in a user-dirs.dirs text ("$HOME/..." or an absolute
// path), if any.
std::optional<Path> download_dir_from_user_dirs(std::string_view user_dirs, std::string_view home);

}  // namespace sk::config
