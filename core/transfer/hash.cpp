/*
 * Hashes a file in one pass, feeding blocks of at most kChunkSize bytes to SHA-256 until a read
 * gives nothing.
 */
#include "core/transfer/hash.h"

#include <memory>

#include "core/config/files/files.h"
#include "core/transfer/chunks.h"
#include "core/transfer/disk/file_io.h"
#include "core/util/sha256.h"

namespace sk::transfer {

Result<ContentHash> content_hash(const std::filesystem::path& path) {
  std::error_code code;
  Fd fd = file_io::open_for_reading(path, code);
  if (!fd.valid()) return fsutil::system_error(code);
  std::uint64_t size = 0;
  // Taken before the first read, so a file that grows from 5 to 7 bytes meanwhile gives size 5 and
  // bytes_read 7.
  if (auto e = file_io::opened_size(fd, size)) return fsutil::system_error(e);

  util::Sha256 sha;
  std::uint64_t read_total = 0;
  auto buf = std::make_unique<std::uint8_t[]>(kChunkSize);
  for (;;) {
    std::size_t n = 0;
    if (auto e = file_io::read_some(fd, {buf.get(), kChunkSize}, n)) return fsutil::system_error(e);
    if (n == 0) break;
    sha.update({buf.get(), n});
    read_total += n;
  }
  return ContentHash{size, sha.finish_hex(), read_total};
}

}  // namespace sk::transfer
