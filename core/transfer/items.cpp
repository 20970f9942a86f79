/*
 * Words a file count, with the singular for exactly one: "0 files", "1 file".
 */
#include "core/transfer/items.h"

#include "fmt/format.h"

namespace sk::transfer {

std::string count_text(std::uint64_t n) { return n == 1 ? std::string("1 file") : fmt::format("{} files", n); }

}  // namespace sk::transfer
