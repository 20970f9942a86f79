#include "core/update/installer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/sys/spawn_posix.h"
#include "core/update/files.h"
#include "core/update/manifest.h"

extern char** environ;

namespace sk::update {

namespace {

using files::errno_cause;
using fsutil::Fd;

// Owned by this user or root, and writable by nobody else.
bool only_ours(const struct stat& st) {
  return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Result<std::string> read_all(int fd, const Path& path) {
  std::string out;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_cause(fmt::format("reading {}", path.string()), errno);
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

bool same_folder(const Path& a, const Path& b) {
  return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

}  // namespace

Result<void> start_installer(const Path& program, const StartMode& mode) {
  const std::string prog = program.string();
  std::vector<std::string> args = installer_arguments(mode);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(prog.c_str()));
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A session of its own, so the installer outlives this program and its terminal.
  pid_t pid = 0;
  const int rc = sys::spawn_program(pid, prog.c_str(), nullptr, argv.data(), environ, {.own_session = true});
  if (rc != 0) return errno_cause(fmt::format("starting {}", prog), rc);
  return {};
}

Result<void> run_installer(const Path& installer, const Artifact& artifact, const StartMode& mode,
                           const std::optional<Path>& protected_folder) {
  const std::string name = installer.string();
  Fd in(::open(installer.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return errno_cause(fmt::format("opening {}", name), errno);
  struct stat st{};
  if (::fstat(in.get(), &st) != 0) return errno_cause(fmt::format("opening {}", name), errno);
  if (!S_ISREG(st.st_mode)) return Error::format("{} is not a file", name);
  if (!only_ours(st)) return Error::format("{} can be changed by other users; not starting it", name);
  // Whoever may write the folder may swap the file after the check.
  const Path folder = installer.has_parent_path() ? installer.parent_path() : Path(".");
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat dst{};
  if (dir.get() < 0 || ::fstat(dir.get(), &dst) != 0) return errno_cause(fmt::format("opening {}", folder.string()), errno);
  if (!only_ours(dst)) return Error::format("{} can be changed by other users; not starting it", folder.string());

  auto bytes = read_all(in.get(), installer);
  if (!bytes) return bytes.error();
  if (auto ok = check_download(*bytes, artifact); !ok) {
    return ok.error().wrap("the download has changed since it was checked");
  }
  if (protected_folder && !same_folder(*protected_folder, folder)) {
    if (!installer.has_filename()) return Error::format("{} names no file", name);
    const Path copy = *protected_folder / installer.filename();
    if (auto w = files::write_new_file(copy, *bytes, true); !w) return w;
    return start_installer(copy, mode);
  }
  return start_installer(installer, mode);
}

// The installer is a Windows program; a copy here is updated by hand.
bool installer_for_this_system() { return false; }

std::optional<Path> program_folder() {
  std::error_code ec;
  Path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::optional<std::string> can_update_here(const std::optional<Path>& folder) {
  if (!folder) return std::nullopt;
  const Path probe = *folder / ".skerrivale-update-probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
    return std::nullopt;
  }
  if (errno == EACCES || errno == EPERM) {
    return std::string(kAllUsersText);
  }
  return std::nullopt;
}

}  // namespace sk::update
