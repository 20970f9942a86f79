// This system's per-user folders by the XDG base directory rules.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/base/kept.h"
#include "core/config/folders/folders.h"

namespace sk::config {
namespace {

std::optional<std::string> getenv_string(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> home_dir() {
  if (auto home = getenv_string("HOME"); home && !home->empty()) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return std::string(found->pw_dir);
  return std::nullopt;
}

class XdgFolders final : public FolderSource {
 public:
  std::optional<std::string> env(const char* name) const override { return getenv_string(name); }

  std::optional<Path> user_config_dir() const override {
    return xdg_dir(getenv_string("XDG_CONFIG_HOME"), home_dir(), ".config");
  }
  std::optional<Path> user_cache_dir() const override {
    return xdg_dir(getenv_string("XDG_CACHE_HOME"), home_dir(), ".cache");
  }
  std::optional<Path> user_download_dir() const override {
    auto home = home_dir();
    if (!home) return std::nullopt;
    if (auto v = getenv_string("XDG_DOWNLOAD_DIR"); v && !v->empty() && v->front() == '/') return Path(*v);
    Path config_home;
    if (auto v = getenv_string("XDG_CONFIG_HOME"); v && !v->empty() && v->front() == '/')
      config_home = *v;
    else
      config_home = Path(*home) / ".config";
    std::ifstream in(config_home / "user-dirs.dirs");
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      if (auto dir = download_dir_from_user_dirs(text.str(), *home)) return dir;
    }
    return Path(*home) / "Downloads";
  }
};

}  // namespace

const FolderSource& system_folders() {
  static const Kept<XdgFolders> folders;
  return *folders;
}

}  // namespace sk::config
