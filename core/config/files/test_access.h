#pragma once
// What the settings' tests ask of the system beside the files themselves.

#include <filesystem>
#include <string>

namespace sk::testing {

// Whether only the file's owner may reach it (mode 0600; on Windows a protected
// access list naming the current user alone).
bool owner_only(const std::filesystem::path& file);
// Whether the system keeps files' access lists as set: wine keeps none, so there
// owner_only cannot be seen.
bool access_lists_kept();

// Sets or clears a variable of this process's environment for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
};

}  // namespace sk::testing
