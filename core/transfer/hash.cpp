#include "core/transfer/hash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/config/files.h"
#include "core/transfer/chunks.h"
#include "core/transfer/fd.h"
#include "core/util/sha256.h"

namespace sk::transfer {

Result<ContentHash> content_hash(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fsutil::system_error(fsutil::last_errno());
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fsutil::system_error(fsutil::last_errno());
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  util::Sha256 sha;
  std::uint64_t read_total = 0;
  auto buf = std::make_unique<std::uint8_t[]>(kChunkSize);
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.get(), kChunkSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fsutil::system_error(fsutil::last_errno());
    }
    if (n == 0) break;
    sha.update({buf.get(), static_cast<std::size_t>(n)});
    read_total += static_cast<std::uint64_t>(n);
  }
  return ContentHash{static_cast<std::uint64_t>(st.st_size), sha.finish_hex(), read_total};
}

}  // namespace sk::transfer
