/*
 * Writes the mark into a second stream of the file. Folders and missing paths are sorted out
 * first, then the stream is opened, written and closed, and a failure at any of these steps goes
 * to could_not_mark, so the caller hears nothing of it.
 */
#include <windows.h>

#include <system_error>

#include "core/base/log.h"
#include "core/config/files/files.h"
#include "core/transfer/placing/elsewhere.h"

namespace sk::elsewhere {

namespace {
constexpr std::string_view kTarget = "skerrivale_core::transfer::elsewhere";

void could_not_mark(const std::filesystem::path& path, std::error_code code) {
  log::debug(kTarget, "could not mark {} as from another computer: {}", fsutil::path_text(path),
             fsutil::system_error(code));
}
}  // namespace

std::string zone_stream_path(std::string_view path) {
  std::string out(path);
  out += kZoneStream;
  return out;
}

void mark_from_elsewhere(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::is_directory(status)) return;
  // Opening a stream of a path that names nothing would make an empty file there.
  if (status.type() == std::filesystem::file_type::not_found) {
    could_not_mark(path, std::make_error_code(std::errc::no_such_file_or_directory));
    return;
  }
  std::filesystem::path stream = path;
  // += adds the text to the last name without a separator: "a.txt" becomes
  // "a.txt:Zone.Identifier". With /= it would name something inside the file.
  stream += kZoneStream;
  // CREATE_ALWAYS empties an earlier mark: marking twice leaves one mark.
  fsutil::Fd fd(CreateFileW(stream.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!fd.valid()) return could_not_mark(path, fsutil::last_errno());
  DWORD written = 0;
  if (!WriteFile(fd.get(), kZoneMark.data(), static_cast<DWORD>(kZoneMark.size()), &written, nullptr) ||
      written != kZoneMark.size())
    return could_not_mark(path, fsutil::last_errno());
  // Closed by hand because an error on closing can still be logged here, which a destructor has no
  // way to return.
  if (fd.close() != 0) could_not_mark(path, fsutil::last_errno());
}

}  // namespace sk::elsewhere
