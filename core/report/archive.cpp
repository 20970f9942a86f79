// Report archives in memory (libzip) and the file they are saved as.

#include "core/report/archive.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include "core/base/clock.h"

namespace sk::report {

namespace {

// Colons are not allowed in file names everywhere the archive may be copied to.
constexpr const char* kNameTime = "%Y-%m-%d %H.%M.%S";

Error zip_failure(const char* what, zip_error_t* e) { return Error::format("{}: {}", what, zip_error_strerror(e)); }

}  // namespace

Result<std::string> zip_files(const std::vector<std::pair<std::string, std::string>>& files) {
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
  for (const auto& [name, bytes] : files) {
    zip_source_t* part = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    if (!part || zip_file_add(za, name.c_str(), part, ZIP_FL_ENC_UTF_8) < 0) {
      if (part) zip_source_free(part);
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
  if (ec) return Error::format("could not make {}: {}", folder.string(), ec.message());
  const std::string base = "Skerrivale report " + clock::format_unix_ms(now_ms, kNameTime, clock::Zone::Local);
  for (int n = 1; n < 10'000; ++n) {
    const auto path = folder / (n == 1 ? base + ".zip" : fmt::format("{} ({}).zip", base, n));
    // O_EXCL: a name already taken is never written over, and a link there is never followed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Error::format("could not write {}: {}", path.string(), std::strerror(errno));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        const int why = errno;
        ::close(fd);
        std::filesystem::remove(path, ec);
        return Error::format("could not write {}: {}", path.string(), std::strerror(why));
      }
      done += static_cast<std::size_t>(w);
    }
    if (::close(fd) != 0) {
      const int why = errno;
      std::filesystem::remove(path, ec);
      return Error::format("could not write {}: {}", path.string(), std::strerror(why));
    }
    return path;
  }
  return Error::format("could not find a free name for the report in {}", folder.string());
}

}  // namespace sk::report
