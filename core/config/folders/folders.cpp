#include "core/config/folders/folders.h"

#include "core/base/text.h"
#include "core/config/files/files.h"

namespace sk::config {
namespace {

constexpr const char* kConfigDirVar = "SKERRIVALE_CONFIG_DIR";
constexpr std::string_view kProjectDir = "skerrivale";

// The variable counts as set only when its value is valid text.
std::optional<Path> config_dir_override(const FolderSource& source) {
  auto value = source.env(kConfigDirVar);
  if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
  return fsutil::path_from_utf8(*value);
}

}  // namespace

std::optional<Path> xdg_dir(std::optional<std::string> value, std::optional<std::string> home,
                            std::string_view fallback_below_home) {
  // The XDG rules ignore a relative value.
  if (value && !value->empty() && value->front() == '/') return Path(*value) / kProjectDir;
  if (!home) return std::nullopt;
  return Path(*home) / fallback_below_home / kProjectDir;
}

std::optional<Path> download_dir_from_user_dirs(std::string_view text, std::string_view home) {
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    const std::size_t close = line.find('"');
    if (close == std::string_view::npos) continue;
    std::string_view value = line.substr(0, close);
    if (value.starts_with("$HOME")) {
      std::string rest(value.substr(5));
      if (!rest.empty() && rest.front() != '/') continue;
      if (rest.empty() || rest == "/") return std::nullopt;  // the home folder itself: not a download folder
      return Path(std::string(home) + rest);
    }
    if (!value.empty() && value.front() == '/') return Path(std::string(value));
  }
  return std::nullopt;
}

std::optional<Path> config_dir(const FolderSource& source) {
  if (auto dir = config_dir_override(source)) return dir;
  return source.user_config_dir();
}

std::optional<Path> cache_dir(const FolderSource& source) {
  if (auto dir = config_dir_override(source)) return *dir / "cache";
  return source.user_cache_dir();
}

std::optional<Path> received_dir(const FolderSource& source) {
  if (auto dir = config_dir_override(source)) return *dir / "received";
  if (auto downloads = source.user_download_dir()) return downloads;
  return cache_dir(source);
}

std::optional<Path> config_file_path(const FolderSource& source) {
  auto dir = config_dir(source);
  if (!dir) return std::nullopt;
  return *dir / "config.json";
}

Error err_no_config_dir() { return Error("no config directory available"); }

std::string windows_join(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!base.empty() && base.back() != '\\' && base.back() != '/') out.push_back('\\');
  out.append(name);
  return out;
}

}  // namespace sk::config
