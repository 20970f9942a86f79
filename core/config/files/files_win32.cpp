// The file routines on Win32: wide paths, explicit sharing modes, no following
// of reparse points where the POSIX form refuses links, owner-only access lists,
// and MoveFileExW for every rename.

#include <windows.h>
#include <aclapi.h>

#include <vector>

#include <sodium.h>

#include "core/base/text.h"
#include "core/config/files/files.h"
#include "core/sys/user_win32.h"

namespace sk::fsutil {
namespace {

// Lets others read, write, rename or delete the file while a handle opened with this is held.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Win32 codes that have no portable condition keep their own text.
class Win32Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }
  std::string message(int code) const override {
    wchar_t* text = nullptr;
    // FormatMessageW allocates the buffer itself, hence the LocalFree below. IGNORE_INSERTS leaves
    // placeholders such as %1 as they are, since no arguments are passed for them.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&text),
        0, nullptr);
    std::string out;
    if (n > 0 && text) out = *utf8_of_wide(std::wstring_view(text, n), /*lossy=*/true);
    if (text) LocalFree(text);
    // System messages usually end in a full stop and a line break; these go so that the text fits
    // inside a longer message.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
      out.pop_back();
    // A code without a system text still gives a message, for example "system error 12345".
    if (out.empty()) out = "system error " + std::to_string(code);
    return out;
  }
};

const Win32Category& win32_category() {
  static const Win32Category category;
  return category;
}

// The rest of the code compares against std::errc values, so this mapping decides behaviour:
// not_found() ends the retries, file_exists makes the naming loops try another name, and
// permission_denied leads to the folder check in read_file. A code moved to the default branch
// would no longer match any of them.
std::error_code code_of(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_DIRECTORY:
      return std::make_error_code(std::errc::not_a_directory);
    case ERROR_ACCESS_DENIED:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::make_error_code(std::errc::file_exists);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::make_error_code(std::errc::no_space_on_device);
    default:
      return std::error_code(static_cast<int>(e), win32_category());
  }
}

std::error_code errc(std::errc e) { return std::make_error_code(e); }

bool names_a_folder(const Path& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// A protected access list that lets the current user alone in; the seed and the
// settings must not inherit the folder's wider list.
struct OwnerOnly : windows::OwnerOnlyAccess {
  OwnerOnly() : OwnerOnlyAccess(/*handed_down=*/false) {}
  SECURITY_ATTRIBUTES* attributes() { return static_cast<SECURITY_ATTRIBUTES*>(OwnerOnlyAccess::attributes()); }
  ACL* acl() { return static_cast<ACL*>(OwnerOnlyAccess::acl()); }
};

// Used by both writers. It closes the handle itself, so that success also covers the close.
Status write_all_flushed(Fd& fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // WriteFile takes a 32-bit length, so large data goes in pieces of at most 1 GiB: 2.5 GiB is
    // written as 1, 1 and 0.5.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(fd.get(), p, chunk, &n, nullptr)) return system_error(last_errno());
    // A write that succeeds with no progress would otherwise repeat forever.
    if (n == 0) return system_error(code_of(ERROR_WRITE_FAULT));
    p += n;
    left -= n;
  }
  if (!FlushFileBuffers(fd.get())) return system_error(last_errno());
  if (fd.close() != 0) return system_error(last_errno());
  return {};
}

}  // namespace

// Joins surrogate pairs by hand, since wide text on Windows may hold a surrogate without its
// partner. With lossy set the result always has a value, which callers in this file rely on when
// they dereference it at once.
std::optional<std::string> utf8_of_wide(std::wstring_view units, bool lossy) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Each half carries ten bits. For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 and 0x10000
      // gives U+1F600.
      text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      // The low half is used up as well; without this step it would be seen next as unpaired.
      ++i;
    } else if (high || low) {
      if (!lossy) return std::nullopt;
      text::append_utf8(out, 0xFFFD);
    } else {
      text::append_utf8(out, u);
    }
  }
  return out;
}

void Fd::reset() {
  if (valid()) CloseHandle(h_);
  h_ = nullptr;
}

// An empty holder counts as closed successfully. The handle is forgotten either way, so the
// destructor does not close it again.
int Fd::close() {
  const bool ok = !valid() || CloseHandle(h_);
  h_ = nullptr;
  return ok ? 0 : -1;
}

// Later system calls can replace the thread's last error, so this must come directly after the one
// that failed.
std::error_code last_errno() { return code_of(GetLastError()); }

std::string path_text(const Path& path) { return *utf8_of_wide(path.native(), /*lossy=*/true); }

Path path_from_utf8(std::string_view utf8) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
  if (utf8.empty()) return Path();
  // The first call only measures. As the length is given explicitly, n counts no terminating null
  // and is exactly the size of the string.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return Path(std::move(wide));
}

ReadFile read_file(const Path& path) {
  ReadFile out;
  // Others may go on reading, writing and renaming the file meanwhile.
  Fd fd(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!fd.valid()) {
    out.code = last_errno();
    // CreateFileW without backup semantics refuses a folder with "access denied"; the attributes
    // tell that apart from a real lack of rights.
    if (out.code == std::errc::permission_denied && names_a_folder(path)) out.code = errc(std::errc::is_a_directory);
    return out;
  }
  LARGE_INTEGER size{};
  // Only a reservation; if the size cannot be had, the loop below still reads to the end.
  if (GetFileSizeEx(fd.get(), &size) && size.QuadPart > 0) out.bytes.reserve(static_cast<std::size_t>(size.QuadPart));
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    // The leading :: picks the Win32 function, because inside this namespace ReadFile is the
    // result struct.
    if (!::ReadFile(fd.get(), buf, sizeof buf, &n, nullptr)) {
      out.code = last_errno();
      out.bytes.clear();
      return out;
    }
    if (n == 0) break;
    out.bytes.append(buf, n);
  }
  return out;
}

Status write_file_flushed(const Path& path, std::string_view bytes, bool owner_only) {
  OwnerOnly owner;
  if (owner_only && !owner.make()) return system_error(last_errno());
  // Opened without truncating and without following a reparse point, so a link in
  // the file's place is seen and refused before anything is changed.
  const DWORD access = GENERIC_WRITE | (owner_only ? WRITE_DAC : 0);
  // The security attributes take effect only if this call creates the file. WRITE_DAC is asked for
  // so that the access list of an existing file can be changed through the same handle.
  Fd fd(CreateFileW(path.c_str(), access, FILE_SHARE_READ, owner_only ? owner.attributes() : nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!fd.valid()) return system_error(last_errno());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(fd.get(), &info)) return system_error(last_errno());
  // The text the POSIX form gives for O_NOFOLLOW on a link.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Error("too many levels of symbolic links");
  // A file that was already there keeps its old access list; narrow it first.
  if (owner_only) {
    // PROTECTED_DACL stops entries inherited from the folder from being added to the list. The
    // function returns its error code directly, so last_errno() is not used here.
    const DWORD set = SetSecurityInfo(fd.get(), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, owner.acl(), nullptr);
    if (set != ERROR_SUCCESS) return system_error(code_of(set));
  }
  // The file position is still 0, so this empties the file. It comes after the link check and the
  // narrowing, so a refusal there leaves the old content whole.
  if (!SetEndOfFile(fd.get())) return system_error(last_errno());
  return write_all_flushed(fd, bytes);
}

// Builds the names that mkostemps makes on POSIX, for example "config.json.aB3xY9.tmp", and lets
// CREATE_NEW decide whether a name is free. The file has its owner-only access list from the
// moment it exists.
Result<Path> write_new_temp_flushed(const Path& dir, std::string_view name, std::string_view bytes) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // sodium_init returns 1 when it has already run, so only a negative result is a failure.
  if (sodium_init() < 0) return Error("the system's random source is not available");
  OwnerOnly owner;
  if (!owner.make()) return system_error(last_errno());
  const Path base = dir.empty() ? Path(L".") : dir;
  // Only a name collision leads to another round; any other failure returns at once. The limit
  // keeps the loop finite.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string leaf(name);
    leaf += '.';
    // The array has 63 elements with its terminating null; subtracting 1 leaves the 62 letters and
    // digits, so a null is never picked.
    for (int i = 0; i < 6; ++i) leaf += kLetters[randombytes_uniform(sizeof kLetters - 1)];
    leaf += ".tmp";
    Path path = base / path_from_utf8(leaf);
    // CREATE_NEW: a name another save holds is never opened.
    Fd fd(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, owner.attributes(), CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!fd.valid()) {
      const std::error_code code = last_errno();
      if (code == std::errc::file_exists) continue;
      return system_error(code);
    }
    if (Status written = write_all_flushed(fd, bytes); !written) {
      // The handle was opened without delete sharing, so it must be closed before DeleteFileW can
      // remove the file.
      fd.reset();
      DeleteFileW(path.c_str());
      return std::move(written).error();
    }
    return path;
  }
  return system_error(errc(std::errc::file_exists));
}

// The result and the code go together: a valid holder comes with a cleared code, an invalid one
// with the reason. A taken name gives file_exists.
Fd create_new(const Path& path, bool owner_only, std::error_code& code) {
  OwnerOnly owner;
  if (owner_only && !owner.make()) {
    code = last_errno();
    return Fd();
  }
  // CREATE_NEW never opens what stands there, a reparse point included.
  Fd fd(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, owner_only ? owner.attributes() : nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  code = fd.valid() ? std::error_code() : last_errno();
  return fd;
}

// Renames below go with MOVEFILE_WRITE_THROUGH, which puts the folder's entry on
// the disk before they return; there is nothing left to flush here.
Status sync_dir(const Path&) { return {}; }

Status remove_file(const Path& path) {
  if (DeleteFileW(path.c_str())) return {};
  const std::error_code code = last_errno();
  if (code == std::errc::no_such_file_or_directory) return {};
  return system_error(code);
}

// Without MOVEFILE_REPLACE_EXISTING the move fails if the target exists. On success the temporary
// name is gone, so the caller has nothing left to remove.
std::error_code place_exclusively(const Path& tmp, const Path& target) {
  if (MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  return last_errno();
}

std::optional<FileStamp> file_stamp(const Path& path) {
  // Asks for attributes only and shares everything, so taking a stamp does not get in the way of a
  // writer. Backup semantics let a folder be opened too.
  Fd fd(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!fd.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(fd.get(), &info)) return std::nullopt;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  FileStamp stamp;
  // File times count steps of 100 ns, ten million to the second: 25,000,003 ticks become 2 s and
  // 500,000,300 ns. The seconds start from the Windows epoch in 1601, not the Unix one, so use
  // them to compare stamps and not as a Unix time.
  stamp.sec = static_cast<std::int64_t>(ticks / 10'000'000);
  stamp.nsec = static_cast<std::int64_t>(ticks % 10'000'000) * 100;
  stamp.device = info.dwVolumeSerialNumber;
  stamp.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  return stamp;
}

unsigned long process_id() { return GetCurrentProcessId(); }

// The temporary file is made in the target's own folder, which keeps the final move a rename
// within one volume.
Status replace_file_flushed(const Path& dir, std::string_view name, std::string_view bytes) {
  auto tmp = write_new_temp_flushed(dir, name, bytes);
  if (!tmp) return std::move(tmp).error();
  // The name is UTF-8 and has to be converted as in write_new_temp_flushed, or the two would
  // disagree on names outside ASCII.
  const Path target = (dir.empty() ? Path(L".") : dir) / path_from_utf8(name);
  if (!MoveFileExW(tmp->c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // The error is taken before DeleteFileW, which may set a new one.
    Error failed = system_error(last_errno());
    DeleteFileW(tmp->c_str());
    return failed;
  }
  return {};
}

}  // namespace sk::fsutil

namespace sk::files {

// Tries first_target itself, then ".2" up to ".10". A missing source file ends the search with its
// error, since only file_exists moves on to the next name.
Result<std::filesystem::path> move_aside(const std::filesystem::path& file,
                                         const std::filesystem::path& first_target) {
  for (int n = 1; n <= kMoveAsideNames; ++n) {
    std::filesystem::path candidate = first_target;
    if (n > 1) candidate += L"." + std::to_wstring(n);
    // The attributes of a link are its own: a link in the way counts as taken.
    if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    // Without MOVEFILE_REPLACE_EXISTING a copy that appeared meanwhile is never replaced.
    if (MoveFileExW(file.c_str(), candidate.c_str(), MOVEFILE_WRITE_THROUGH)) return candidate;
    const std::error_code code = fsutil::last_errno();
    if (code == std::errc::file_exists) continue;
    return fsutil::system_error(code);
  }
  // Reached only when all ten names were taken; the file is still under its old name.
  return Error::format("{} copies set aside already", kMoveAsideNames);
}

}  // namespace sk::files
