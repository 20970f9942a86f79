// What starting an installer means on every system: its arguments, the part files'
// names and the portable-copy question.

#include <cctype>

#include <fmt/format.h>

#include "core/update/installer.h"
#include "core/config/files/files.h"

namespace sk::update {

std::vector<std::string> installer_arguments(const StartMode& mode) {
  std::vector<std::string> args{"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/RESTARTAPPLICATIONS", "/RELAUNCH=1"};
  switch (mode.kind) {
    case StartMode::Kind::Window:
      break;
    case StartMode::Kind::Headless:
      args.emplace_back("/RELAUNCHAS=headless");
      break;
    case StartMode::Kind::Serve:
      args.emplace_back("/RELAUNCHAS=serve");
      if (mode.pipe) args.push_back("/RELAUNCHSERVE=" + *mode.pipe);
      break;
  }
  return args;
}

Path part_path(const Path& folder, const Artifact& artifact) {
  std::string digits;
  for (char c : artifact.sha256) {
    if (digits.size() == 16) break;
    if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
  }
  return folder / fmt::format("{}.{}.part", kInstallerName, digits);
}

void remove_stale_parts(const Path& folder, const Artifact& artifact) {
  const Path keep = part_path(folder, artifact);
  const std::string prefix = std::string(kInstallerName) + ".";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = fsutil::path_text(it->path().filename());
    if (n.starts_with(prefix) && n.ends_with(".part") && it->path() != keep) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

std::optional<std::string> is_portable_copy(const std::optional<Path>& folder) {
  if (!folder) return std::nullopt;
  std::error_code ec;
  if (std::filesystem::is_regular_file(*folder / "unins000.exe", ec)) return std::nullopt;
  if (!installer_for_this_system()) return "Download it from the download page and put it in place of this one.";
  return "This is the portable copy of Skerrivale, which the installer cannot update: it would install a second copy "
         "beside it. Download the new one instead.";
}

}  // namespace sk::update
