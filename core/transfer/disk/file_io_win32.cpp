/*
 * Windows forms of the file calls, built on handles that share all access and on error codes taken
 * from the thread's last error. Links are told apart by their reparse tag, because not every
 * reparse point leads elsewhere. Removing a tree is a recursion between two helpers: one lists a
 * folder, the other removes a single entry after emptying it. They carry on past failures and
 * share one error code, in which the first failure stays.
 */
#include <windows.h>

#include <algorithm>
#include <optional>

#include "core/transfer/disk/file_io.h"

namespace sk::transfer::file_io {

namespace {

// Lets others read, write, rename or delete a file while it is open here.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// 100 ns ticks from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;

std::error_code code_of(DWORD e) {
  // Goes through the thread's last error so that the code is built the same way as for a failed
  // system call.
  SetLastError(e);
  return fsutil::last_errno();
}

// The tag of a Unix domain socket's file (IO_REPARSE_TAG_AF_UNIX), which older headers lack.
constexpr DWORD kSocketTag = 0x80000023;

// A reparse point's tag; none when it cannot be read.
std::optional<DWORD> reparse_tag(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return std::nullopt;
  return tag.ReparseTag;
}

// A reparse point whose tag cannot be read counts as a link: it is never followed.
bool is_link(HANDLE h) {
  const std::optional<DWORD> tag = reparse_tag(h);
  return !tag || IsReparseTagNameSurrogate(*tag);
}

// Listing already supplies the tag in dwReserved0, so no handle is opened for each entry.
bool is_link(const WIN32_FIND_DATAW& found) {
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(found.dwReserved0);
}

// Matches "." and ".." but not ".a" or "...". The tests run left to right and stop at the
// terminator, so nothing past a short name is read.
bool is_dot(const wchar_t* name) { return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0)); }

// A later failure is often a result of the first: a file that stays makes its folder fail as not
// empty. Keeping the first names the cause.
void keep_first(std::error_code& code, std::error_code e) {
  if (!code && e) code = e;
}

// Read-only files and folders would refuse to go.
void make_removable(const Path& path, DWORD attrs) {
  if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attrs & ~DWORD(FILE_ATTRIBUTE_READONLY));
}

// Declared ahead because the two functions call each other.
void remove_one(const Path& path, DWORD attrs, bool link, std::error_code& code);

void remove_below(const Path& folder, std::error_code& code) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((folder / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const std::error_code e = fsutil::last_errno();
    // A folder that has gone in the meantime is already in the wanted state.
    if (e != std::errc::no_such_file_or_directory) keep_first(code, e);
    return;
  }
  do {
    // Following "." or ".." would lead the recursion back into the same folder or up out of the
    // tree.
    if (is_dot(found.cFileName)) continue;
    remove_one(folder / found.cFileName, found.dwFileAttributes, is_link(found), code);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

void remove_one(const Path& path, DWORD attrs, bool link, std::error_code& code) {
  const bool folder = attrs & FILE_ATTRIBUTE_DIRECTORY;
  // A link skips both steps, so nothing below its target is listed or removed.
  if (!link) {
    make_removable(path, attrs);
    // The content must go first, as RemoveDirectoryW takes only an empty folder.
    if (folder) remove_below(path, code);
  }
  // A link goes by the call for its own kind: the folder or file it leads to stays.
  const BOOL removed = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  if (!removed) {
    const std::error_code e = fsutil::last_errno();
    if (e != std::errc::no_such_file_or_directory) keep_first(code, e);
  }
}

}  // namespace

std::optional<Entry> entry(const Path& path, bool follow_links) {
  // Backup semantics are needed to open a folder at all; the reparse flag opens a link itself
  // instead of its target.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  // Reading attributes alone is never refused for sharing.
  Fd h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!h.valid()) return std::nullopt;
  // A named pipe or a device has no file information of its own.
  const DWORD type = GetFileType(h.get());
  if (type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) {
    Entry out;
    out.kind = type == FILE_TYPE_PIPE ? Kind::fifo : Kind::device;
    // Size and time keep their zero defaults.
    return out;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
  Entry out;
  out.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::folder : Kind::file;
  // When links are followed, the handle already stands for the target, so the tag is looked at
  // only in the other case.
  if (!follow_links && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (is_link(h.get())) {
      out.kind = Kind::link;
    } else if (reparse_tag(h.get()) == kSocketTag) {
      out.kind = Kind::socket;
    }
  }
  // The size comes in two 32-bit halves: high 1 and low 5 give 4,294,967,301. Widening before the
  // shift keeps the high half.
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime);
  // One tick is 100 ns, so 10,000,000 ticks past the epoch become 1,000,000,000 ns. Times before
  // 1970 come out negative, which is why the ticks are signed.
  out.modified_ns = (ticks - kUnixEpochTicks) * 100;
  return out;
}

Fd open_for_reading(const Path& path, std::error_code& code) {
  // Backup semantics are left out here, so a folder is refused by the open itself with the
  // system's code.
  Fd fd(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!fd.valid()) {
    code = fsutil::last_errno();
    return fd;
  }
  // Only a file on a disk: a named pipe or a device could keep the reader waiting.
  if (GetFileType(fd.get()) != FILE_TYPE_DISK) {
    code = fsutil::not_a_regular_file();
    return Fd();
  }
  code.clear();
  return fd;
}

Fd open_for_writing(const Path& path, std::error_code& code) {
  // Opens a link itself without touching its target, so that the attributes read below can reveal
  // it. OPEN_EXISTING neither creates nor empties a file.
  Fd fd(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!fd.valid()) {
    code = fsutil::last_errno();
    return fd;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(fd.get(), &info)) {
    code = fsutil::last_errno();
    return Fd();
  }
  // What the POSIX form's refusal to open through a link gives.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    code = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return Fd();
  }
  code.clear();
  return fd;
}

std::error_code create_if_missing(const Path& path) {
  std::error_code code;
  // The returned holder is dropped at once, which closes the new file. An existing one is reported
  // by the code, not opened.
  fsutil::create_new(path, /*owner_only=*/true, code);
  if (code == std::errc::file_exists) return {};
  return code;
}

std::error_code opened_size(const Fd& fd, std::uint64_t& size) {
  LARGE_INTEGER n{};
  if (!GetFileSizeEx(fd.get(), &n)) return fsutil::last_errno();
  size = static_cast<std::uint64_t>(n.QuadPart);
  return {};
}

std::error_code seek_to(const Fd& fd, std::uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(fd.get(), to, nullptr, FILE_BEGIN)) return fsutil::last_errno();
  return {};
}

std::error_code read_some(const Fd& fd, std::span<std::uint8_t> buf, std::size_t& got) {
  DWORD n = 0;
  // ReadFile counts in 32 bits, so a larger buffer is capped at 1 GiB; a plain cast of 4 GiB would
  // become 0 and look like the end of the file.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
  if (!ReadFile(fd.get(), buf.data(), want, &n, nullptr)) return fsutil::last_errno();
  got = n;
  return {};
}

std::error_code write_all(const Fd& fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    // The same cap splits large data: 2.5 GiB goes out as 1, 1 and 0.5 GiB, if each write takes
    // its whole chunk.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD n = 0;
    if (!WriteFile(fd.get(), data.data(), chunk, &n, nullptr)) return fsutil::last_errno();
    // Success with nothing written would repeat this loop without end. No system error is set in
    // that case, so one is supplied.
    if (n == 0) return code_of(ERROR_WRITE_FAULT);
    data = data.subspan(n);
  }
  return {};
}

void remove_if_empty(const Path& folder) { RemoveDirectoryW(folder.c_str()); }

void remove_tree(const Path& folder, std::error_code& code) {
  // keep_first never replaces a code already set, so one left from an earlier call would hide a
  // new failure.
  code.clear();
  // Not following links here means that a link given as the top folder is removed as a link, and
  // its target keeps its content.
  const std::optional<Entry> top = entry(folder, /*follow_links=*/false);
  if (!top) {
    const std::error_code e = fsutil::last_errno();
    if (e != std::errc::no_such_file_or_directory) code = e;
    return;
  }
  // Entry tells neither whether the folder is read-only nor whether a link is of the folder or
  // file kind; remove_one needs both from the attributes.
  const DWORD attrs = GetFileAttributesW(folder.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    code = fsutil::last_errno();
    return;
  }
  remove_one(folder, attrs, top->kind == Kind::link, code);
}

}  // namespace sk::transfer::file_io
