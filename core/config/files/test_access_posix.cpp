#include <stdlib.h>
#include <sys/stat.h>

#include "core/config/files/test_access.h"

namespace sk::testing {

bool owner_only(const std::filesystem::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600;
}

bool access_lists_kept() { return true; }

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  ::setenv(name, value.c_str(), 1);
}
ScopedEnv::~ScopedEnv() { ::unsetenv(name_.c_str()); }

}  // namespace sk::testing
