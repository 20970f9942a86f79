// This system's half: elevated is euid 0, and the rights are root's ownership and 0755.

#include "platform/folders/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/config/files/files.h"

namespace sk::platform {

namespace {

Error system_error(int code) { return Error(std::strerror(code)); }

}  // namespace

bool only_root_can_change(std::span<const FolderOwnership> chain) {
  if (chain.empty()) return false;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const FolderOwnership& f = chain[i];
    if (!S_ISDIR(f.mode) || f.owner != 0) return false;
    const bool others_write = (f.mode & (S_IWGRP | S_IWOTH)) != 0;
    // Under a sticky folder only an entry's owner may rename or remove it, so root's
    // entry there stays root's; the folder itself must be closed to others.
    const bool last = i + 1 == chain.size();
    if (others_write && (last || (f.mode & S_ISVTX) == 0)) return false;
  }
  return true;
}

Result<Path> program_data_folder() {
  const char* named = std::getenv(std::string(kProgramDataVariable).c_str());
  const std::string base = named && *named ? named : std::string(kDefaultProgramData);
  char real[PATH_MAX];
  if (!::realpath(base.c_str(), real)) return Error("no ProgramData folder", system_error(errno));
  // The variable is anyone's to set: a folder that others could swap or fill is not taken.
  std::vector<FolderOwnership> chain;
  Path at = "/";
  const Path resolved = real;
  for (auto part = resolved.begin(); part != resolved.end(); ++part) {
    if (part != resolved.begin()) at /= *part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return Error("no ProgramData folder", system_error(errno));
    chain.push_back({st.st_uid, st.st_mode});
  }
  if (!only_root_can_change(chain))
    return Error("no ProgramData folder", Error::format("{} can be changed by other users", resolved.string()));
  return resolved / kProductFolderName;
}

Status secure_updates_folder(const Path& folder) {
  const std::string name = folder.string();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return Error(fmt::format("making {}", name), system_error(errno));
  // The link itself when it is one, never what it points to.
  fsutil::Fd held{::open(folder.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
  if (held.get() < 0) return Error(fmt::format("opening {}", name), system_error(errno));
  struct stat st {};
  if (::fstat(held.get(), &st) != 0) return Error(fmt::format("reading {}", name), system_error(errno));
  if (!S_ISDIR(st.st_mode)) return not_a_folder_error(folder);
  // The same folder through the handle already checked; the path is not looked up again.
  fsutil::Fd dir{::openat(held.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.get() < 0) return Error(fmt::format("opening {}", name), system_error(errno));
  if (::fchown(dir.get(), 0, 0) != 0 || ::fchmod(dir.get(), 0755) != 0)
    return set_rights_error(folder, static_cast<std::uint32_t>(errno));
  // Access lists could still let someone write, or hand rights down to what is made inside.
  for (const char* acl : {"system.posix_acl_access", "system.posix_acl_default"}) {
    if (::fremovexattr(dir.get(), acl) != 0 && errno != ENODATA && errno != ENOTSUP)
      return set_rights_error(folder, static_cast<std::uint32_t>(errno));
  }
  return {};
}

Result<std::optional<Path>> protected_updates_folder() {
  return protected_updates_folder(FolderSystem{
      [] { return ::geteuid() == 0; },
      [] { return program_data_folder(); },
      [](const Path& p) { return secure_updates_folder(p); },
  });
}

}  // namespace sk::platform
