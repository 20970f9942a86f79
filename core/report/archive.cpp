// Report archives in memory (libzip) and the file they are saved as.

#include "core/report/archive.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <memory>

#include <zip.h>

#include <fmt/format.h>

#include "core/config/files/files.h"
#include "core/report/report_system.h"


namespace sk::report {

namespace {

Error zip_failure(const char* what, zip_error_t* e) { return Error::format("{}: {}", what, zip_error_strerror(e)); }

// Nothing that an unpacker could place outside its folder or read as a drive.
bool safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return false;
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return false;
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = name.find('/', from);
    const std::string_view part = name.substr(from, slash - from);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    from = slash + 1;
  }
}

struct DosTime {
  zip_uint16_t time = 0;
  zip_uint16_t date = (1 << 5) | 1;  // 1980-01-01 00:00:00
};

DosTime dos_time(std::uint64_t now_ms) {
  const std::time_t secs = static_cast<std::time_t>(now_ms / 1000);
  std::tm tm{};
  DosTime out;
  if (!::localtime_r(&secs, &tm) || tm.tm_year + 1900 < 1980 || tm.tm_year + 1900 > 2107) return out;
  out.time = static_cast<zip_uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  out.date = static_cast<zip_uint16_t>(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return out;
}

}  // namespace

std::string report_file_name(std::uint64_t now_ms) {
  const std::time_t secs = static_cast<std::time_t>(now_ms / 1000);
  std::tm tm{};
  char when[64];
  // A full stop between hour and minute: Windows file names take no colon.
  if (!::localtime_r(&secs, &tm) || std::strftime(when, sizeof when, "%Y-%m-%d %H.%M", &tm) == 0)
    return "Skerrivale report.zip";
  return fmt::format("Skerrivale report {}.zip", when);
}

Result<std::string> zip_entries(const Entries& entries, std::uint64_t now_ms) {
  for (const auto& [name, bytes] : entries)
    if (!safe_entry_name(name)) return Error::format("{} is not a safe name in an archive", name);
  const DosTime stamp = dos_time(now_ms);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!src) {
    Error e = zip_failure("could not make the archive", &err);
    zip_error_fini(&err);
    return e;
  }
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (!za) {
    Error e = zip_failure("could not make the archive", &err);
    zip_source_free(src);
    zip_error_fini(&err);
    return e;
  }
  zip_error_fini(&err);
  // The archive's bytes are read back from the source once the archive is closed.
  zip_source_keep(src);
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(src, zip_source_free);
  for (const auto& [name, bytes] : entries) {
    zip_source_t* part = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = part ? zip_file_add(za, name.c_str(), part, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (part) zip_source_free(part);
      Error e = zip_failure("could not add to the archive", zip_get_error(za));
      zip_discard(za);
      return e;
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 0) < 0 ||
        zip_file_set_dostime(za, i, stamp.time, stamp.date, 0) < 0) {
      Error e = zip_failure("could not add to the archive", zip_get_error(za));
      zip_discard(za);
      return e;
    }
  }
  if (zip_close(za) < 0) {
    Error e = zip_failure("could not finish the archive", zip_get_error(za));
    zip_discard(za);
    return e;
  }
  if (zip_source_open(src) < 0) return zip_failure("could not read the archive", zip_source_error(src));
  std::string out;
  char chunk[16384];
  for (;;) {
    const zip_int64_t n = zip_source_read(src, chunk, sizeof chunk);
    if (n < 0) {
      Error e = zip_failure("could not read the archive", zip_source_error(src));
      zip_source_close(src);
      return e;
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  zip_source_close(src);
  return out;
}

Result<std::filesystem::path> write_report_zip(const std::filesystem::path& folder, const std::string& bytes,
                                               std::uint64_t now_ms) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Error::format("could not make {}: {}", fsutil::path_text(folder), ec.message());
  std::string base = report_file_name(now_ms);
  while (base.ends_with(".zip")) base.resize(base.size() - 4);
  for (int n = 1; n < 10'000; ++n) {
    const auto path = folder / (n == 1 ? base + ".zip" : fmt::format("{} ({}).zip", base, n));
    const std::error_code written = detail::write_new_file(path, bytes);
    if (written == std::errc::file_exists) continue;
    if (written) return Error::format("could not write {}: {}", fsutil::path_text(path), written.message());
    return path;
  }
  return Error::format("could not find a free name for the report in {}", fsutil::path_text(folder));
}

}  // namespace sk::report
