// This system's per-user folders: the Windows known folders.

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "core/base/kept.h"
#include "core/config/files/files.h"
#include "core/config/folders/folders.h"

namespace sk::config {
namespace {

// Nothing is created, for the current user.
std::optional<Path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR found = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &found);
  std::optional<Path> out;
  if (SUCCEEDED(hr) && found) out = Path(std::wstring(found));
  CoTaskMemFree(found);
  return out;
}

// Below a known folder, as "Skerrivale\Skerrivale\<leaf>".
Path project_dir(const Path& base, const wchar_t* leaf) { return base / L"Skerrivale" / L"Skerrivale" / leaf; }

class KnownFolders final : public FolderSource {
 public:
  // A value holding an unpaired surrogate counts as not set.
  std::optional<std::string> env(const char* name) const override {
    const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    SetLastError(ERROR_SUCCESS);
    const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (needed == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // defined and empty
    }
    std::vector<wchar_t> buf(needed);
    const DWORD got = GetEnvironmentVariableW(wide_name.c_str(), buf.data(), needed);
    if (got >= needed) return std::nullopt;  // grown meanwhile: read as not set rather than cut
    return fsutil::utf8_of_wide(std::wstring_view(buf.data(), got), /*lossy=*/false);
  }

  // Both lookups must succeed, or there are no project folders at all.
  std::optional<Path> user_config_dir() const override {
    auto local = known_folder(FOLDERID_LocalAppData);
    auto roaming = known_folder(FOLDERID_RoamingAppData);
    if (!local || !roaming) return std::nullopt;
    return project_dir(*roaming, L"config");
  }
  std::optional<Path> user_cache_dir() const override {
    auto local = known_folder(FOLDERID_LocalAppData);
    auto roaming = known_folder(FOLDERID_RoamingAppData);
    if (!local || !roaming) return std::nullopt;
    return project_dir(*local, L"cache");
  }
  // The Downloads folder itself; none sends the caller to the cache folder.
  std::optional<Path> user_download_dir() const override {
    if (!known_folder(FOLDERID_Profile)) return std::nullopt;
    return known_folder(FOLDERID_Downloads);
  }
};

}  // namespace

const FolderSource& system_folders() {
  static const Kept<KnownFolders> folders;
  return *folders;
}

}  // namespace sk::config
