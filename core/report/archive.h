#pragma once
// Report archives: a zip made in memory from named files, and the new file in a
// folder that one is saved as.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.h"

namespace sk::report {

// A zip archive of the files (name, bytes), in that order.
Result<std::string> zip_files(const std::vector<std::pair<std::string, std::string>>& files);

// Writes the archive into the folder (made when needed) as a new file
// "Skerrivale report <local date and time>.zip", with " (2)", " (3)" ... before
// ".zip" while the name is taken; gives the path written.
Result<std::filesystem::path> write_report_zip(const std::filesystem::path& folder, const std::string& bytes,
                                               std::uint64_t now_ms);

}  // namespace sk::report
