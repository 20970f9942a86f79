// The crash file's system steps on Win32: full paths under the folder, made in
// buffers of their own so that nothing is allocated while a fault is handled.

#include <windows.h>

#include "core/config/files/files.h"
#include "core/report/crash_file.h"

namespace sk::report::detail {

namespace {

// Room for the folder, a separator, a record's name and the closing NUL; kept
// small, as a fault from a used-up stack leaves little stack to write the record.
constexpr std::size_t kPathUnits = 640;

struct FullPath {
  wchar_t text[kPathUnits];
  // False when the folder and name do not fit.
  bool make(const CrashDir& dir, const char* name) {
    const std::wstring& folder = dir.path();
    std::size_t n = 0;
    for (wchar_t c : folder) {
      if (n + 1 >= kPathUnits) return false;
      text[n++] = c;
    }
    if (n + 1 >= kPathUnits) return false;
    text[n++] = L'\\';
    for (const char* p = name; *p; ++p) {
      if (n + 1 >= kPathUnits) return false;
      text[n++] = static_cast<wchar_t>(static_cast<unsigned char>(*p));
    }
    text[n] = L'\0';
    return true;
  }
};

std::error_code too_long() { return std::make_error_code(std::errc::filename_too_long); }

bool write_all(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!WriteFile(file, data, chunk, &n, nullptr) || n == 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

}  // namespace

CrashDir::~CrashDir() = default;

CrashDir::CrashDir(CrashDir&& o) noexcept : path_(std::move(o.path_)) {}

std::error_code CrashDir::open(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(folder, ec);
  if (ec) return ec;
  const DWORD attrs = GetFileAttributesW(full.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return fsutil::last_errno();
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return std::make_error_code(std::errc::not_a_directory);
  std::wstring text = full.native();
  while (text.size() > 1 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
  path_ = std::move(text);
  return {};
}

bool CrashDir::is_open() const { return !path_.empty(); }

Made write_new(const CrashDir& dir, const char* name, const char* data, std::size_t size, std::error_code& error) {
  FullPath path;
  if (!path.make(dir, name)) {
    error = too_long();
    return Made::failed;
  }
  // CREATE_NEW never opens what stands there, a reparse point included.
  HANDLE file = CreateFileW(path.text, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const std::error_code code = fsutil::last_errno();
    if (code == std::errc::file_exists) return Made::taken;
    error = code;
    return Made::failed;
  }
  bool ok = write_all(file, data, size);
  if (!ok) error = fsutil::last_errno();
  if (!CloseHandle(file) && ok) {
    error = fsutil::last_errno();
    ok = false;
  }
  if (ok) return Made::done;
  DeleteFileW(path.text);
  return Made::failed;
}

Made place_new(const CrashDir& dir, const char* from, const char* to, std::error_code& error) {
  FullPath source, target;
  if (!source.make(dir, from) || !target.make(dir, to)) {
    error = too_long();
    return Made::failed;
  }
  // Without MOVEFILE_REPLACE_EXISTING a record of the same name is never replaced.
  if (MoveFileExW(source.text, target.text, MOVEFILE_WRITE_THROUGH)) return Made::done;
  const std::error_code code = fsutil::last_errno();
  DeleteFileW(source.text);
  if (code == std::errc::file_exists) return Made::taken;
  error = code;
  return Made::failed;
}

}  // namespace sk::report::detail
