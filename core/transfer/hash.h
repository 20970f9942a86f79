#pragma once
// The content hash of a file: its SHA-256 as 64 lower-case hex digits.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/base/error.h"

namespace sk::transfer {

struct ContentHash {
  std::uint64_t size = 0;  // as the file reported it when opened
  std::string hash;
  std::uint64_t bytes_read = 0;  // differs from size when the file changed while it was read
};

// Bytes added while the file is read are hashed but not counted in the size.
// Errors are the system's own.
Result<ContentHash> content_hash(const std::filesystem::path& path);

}  // namespace sk::transfer
