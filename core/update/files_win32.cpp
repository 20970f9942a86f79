// The update's file steps on Win32: wide paths, no following of reparse points,
// access lists for the user alone in place of modes 0700 and 0600, and the open
// part file renamed through its handle.

#include <windows.h>

#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/sys/user_win32.h"
#include "core/update/files.h"

namespace sk::update::files {

namespace {

// Windows refuses an open whose access an earlier holder does not share. Sharing deletion is what
// lets a file be renamed or removed while another holder has it open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Called directly after the failing call, since a later system call may replace the thread's last
// error.
std::error_code last() { return fsutil::last_errno(); }

std::string shown(const std::filesystem::path& path) { return fsutil::path_text(path); }

// A protected access list that lets the current user alone in, handed down to
// what a folder holds.
struct UserOnly : windows::OwnerOnlyAccess {
  // make() has to succeed before attributes() is used, and the object must live until the create
  // call has returned, as both callers here arrange.
  UserOnly() : OwnerOnlyAccess(/*handed_down=*/true) {}
  SECURITY_ATTRIBUTES* attributes() { return static_cast<SECURITY_ATTRIBUTES*>(OwnerOnlyAccess::attributes()); }
};

// Removes the name; one that is not there is success.
std::error_code remove_name(const std::filesystem::path& path) {
  if (DeleteFileW(path.c_str())) return {};
  const std::error_code code = last();
  // The goal is a free name, so a missing file counts as done.
  if (code == std::errc::no_such_file_or_directory) return {};
  return code;
}

}  // namespace

Error cause(std::string what, std::error_code code) { return Error(std::move(what), Error(code.message())); }

Error errno_cause(std::string what, int err) { return Error(std::move(what), Error(std::strerror(err))); }

std::error_code write_all(const Fd& fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count. A 4 GiB view cast straight to DWORD would ask for 0 bytes;
    // with the cap it goes out in pieces of at most 1 GiB.
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD n = 0;
    if (!WriteFile(fd.get(), bytes.data(), chunk, &n, nullptr)) return last();
    // Success with nothing written would repeat the same call forever, so it counts as an I/O
    // error.
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(n);
  }
  return {};
}

Result<void> write_new_file(const std::filesystem::path& file, std::string_view bytes, bool flush) {
  // The old file goes first, so the new one gets its own access list and does not inherit the old
  // one's.
  if (std::error_code removed = remove_name(file)) return cause(fmt::format("removing {}", shown(file)), removed);
  std::error_code code;
  Fd out = fsutil::create_new(file, /*owner_only=*/true, code);
  if (!out.valid()) return cause(fmt::format("creating {}", shown(file)), code);
  if (std::error_code w = write_all(out, bytes)) return cause(fmt::format("writing {}", shown(file)), w);
  // Without flush only close is checked. With it, close is tried here only after the flush
  // succeeded, so last() speaks of the step that failed.
  if ((flush && !FlushFileBuffers(out.get())) || out.close() != 0)
    return cause(fmt::format("writing {}", shown(file)), last());
  return {};
}

Result<bool> name_open_file(const Fd& fd, const std::filesystem::path& file) {
  // Needed because the rename below does not replace: an older installer left at the name would
  // make it fail.
  if (std::error_code removed = remove_name(file)) return cause(fmt::format("removing {}", shown(file)), removed);
  std::error_code ec;
  // With RootDirectory null the system expects a full path, so a relative one is completed first.
  const std::wstring target = std::filesystem::absolute(file, ec).native();
  if (ec) return false;
  // The handle's own file takes the name, whatever stands at its old name by now;
  // without replacing, a name taken meanwhile is never written over.
  std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, target.c_str(), (target.size() + 1) * sizeof(wchar_t));
  // Needs the delete right, which open_to_write and open_to_read both ask for. Unlike a hard link,
  // this moves the name, so nothing is left at the old one.
  if (SetFileInformationByHandle(fd.get(), FileRenameInfo, info, static_cast<DWORD>(buf.size()))) return true;
  const std::error_code code = last();
  // A name taken since the removal is a real failure; any other code only means this way does not
  // work, and the caller writes a copy.
  if (code == std::errc::file_exists) return cause(fmt::format("creating {}", shown(file)), code);
  return false;
}

std::error_code make_private_folder(const std::filesystem::path& folder) {
  UserOnly user;
  if (!user.make()) return last();
  // The access list applies only to a folder made by this call; one already there keeps its own.
  if (CreateDirectoryW(folder.c_str(), user.attributes())) return {};
  const std::error_code code = last();
  if (code == std::errc::file_exists) return {};
  return code;
}

std::optional<Identity> identity_of(const Fd& fd) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(fd.get(), &info)) return std::nullopt;
  Identity id;
  // The open functions do not follow reparse points, so a link is open as itself and shows its
  // attribute here. The disk test rules out pipes and consoles.
  id.regular = GetFileType(fd.get()) == FILE_TYPE_DISK &&
               !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  id.device = info.dwVolumeSerialNumber;
  // The system gives these 64-bit numbers in two halves. For the size below, high 1 and low
  // 0x40000000 make 5 GiB; without the cast, shifting a 32-bit value by 32 would be undefined.
  id.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return id;
}

// The part file is held open by more than one holder while it is written, and its
// holder renames it: every holder shares reading, writing and deleting.
Fd open_to_read(const std::filesystem::path& file) {
  // The delete right lets this holder rename the file. FILE_FLAG_OPEN_REPARSE_POINT opens a link
  // itself, not its target.
  return Fd(CreateFileW(file.c_str(), GENERIC_READ | DELETE, kShareAll, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

Fd open_to_write(const std::filesystem::path& file, std::error_code& code) {
  UserOnly user;
  // Without the access list nothing is created, so no part file appears with wider access.
  if (!user.make()) {
    code = last();
    return Fd();
  }
  // OPEN_ALWAYS keeps an existing file's bytes and starts at position 0; the access list counts
  // only for a file made now.
  Fd fd(CreateFileW(file.c_str(), GENERIC_WRITE | DELETE, kShareAll, user.attributes(), OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // Judged by the holder, because OPEN_ALWAYS sets the last error to "already exists" even when it
  // opens an existing file successfully.
  code = fd.valid() ? std::error_code() : last();
  return fd;
}

std::error_code read_some(const Fd& fd, char* buf, std::size_t room, std::size_t& got) {
  DWORD n = 0;
  // At the end of a file ReadFile succeeds with n at 0, which tells the end from a failure. The
  // count is capped as in write_all, so a caller may get less than room and has to go on reading.
  if (!::ReadFile(fd.get(), buf, room > (1u << 30) ? (1u << 30) : static_cast<DWORD>(room), &n, nullptr)) {
    got = 0;
    return last();
  }
  got = n;
  return {};
}

std::error_code seek_to_end(const Fd& fd) {
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(fd.get(), zero, nullptr, FILE_END)) return last();
  return {};
}

std::error_code truncate_to_empty(const Fd& fd) {
  LARGE_INTEGER zero{};
  // SetEndOfFile cuts at the current position, so the move to the start is what makes the file
  // empty. It also leaves the next write at offset 0.
  if (!SetFilePointerEx(fd.get(), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(fd.get())) return last();
  return {};
}

Fd duplicate(const Fd& fd, std::error_code& code) {
  HANDLE copy = nullptr;
  // The same access is kept, delete right included, so name_open_file works through the copy after
  // the first holder is closed. Both handles share one file position.
  if (!DuplicateHandle(GetCurrentProcess(), fd.get(), GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    code = last();
    return Fd();
  }
  code = {};
  return Fd(copy);
}

std::optional<std::string> read_small_file(const std::filesystem::path& file, std::size_t limit) {
  // Reading asks for no delete right, so a file the user may only read is still readable.
  Fd in(CreateFileW(file.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!in.valid()) return std::nullopt;
  const std::optional<Identity> id = identity_of(in);
  // A link was opened as itself above, so it is turned away here and its target is never read.
  if (!id || !id->regular) return std::nullopt;
  std::string kept;
  char buf[512];
  for (;;) {
    std::size_t n = 0;
    if (read_some(in, buf, sizeof buf, n)) return std::nullopt;
    // The end is tested before the limit, so a file of exactly `limit` bytes is returned. With
    // 4,096, a file of 4,097 bytes fills kept in eight reads; the ninth brings one more byte and
    // the answer is none.
    if (n == 0) return kept;
    if (kept.size() >= limit) return std::nullopt;
    kept.append(buf, n);
  }
}

std::error_code replace_small_file(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::path next = file;
  // Appended to the wide path as it stands, so "date.txt" becomes "date.txt.new" and no character
  // passes through a narrow encoding.
  next += L".new";
  // Clears what an earlier, interrupted replacement left; the result is not needed, as creating
  // the file reports its own failure.
  DeleteFileW(next.c_str());
  std::error_code code;
  Fd out = fsutil::create_new(next, /*owner_only=*/true, code);
  if (!code) code = write_all(out, bytes);
  if (!code && out.close() != 0) code = last();
  // The old file stays complete until this move. MOVEFILE_WRITE_THROUGH makes the call return only
  // once the move has reached the disk.
  if (!code && !MoveFileExW(next.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    code = last();
  if (code) {
    // The handle is let go first, because Windows does not finish removing a file while one is
    // open.
    out.reset();
    DeleteFileW(next.c_str());
  }
  return code;
}

}  // namespace sk::update::files
