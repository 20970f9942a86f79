#include "core/transfer/receiving/items.h"

#include "fmt/format.h"

namespace sk::transfer {

std::string count_text(std::uint64_t n) { return n == 1 ? std::string("1 file") : fmt::format("{} files", n); }

std::string mb_text(std::uint64_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1'048'576.0); }

}  // namespace sk::transfer
