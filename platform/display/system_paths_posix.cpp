#include "platform/display/system_paths.h"

#include <sys/stat.h>
#include <unistd.h>

namespace sk::display {

bool changeable_only_by_owners(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  const bool owner_ok = st.st_uid == 0 || st.st_uid == ::geteuid();
  return owner_ok && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<std::filesystem::path> running_program() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

}  // namespace sk::display
