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

using Entries = std::vector<std::pair<std::string, std::string>>;

// A zip archive of the entries (name, bytes), in that order, each deflated and
// stamped with the moment in local time. A name that could leave the folder it is
// unpacked into, or that is empty, is refused.
Result<std::string> zip_entries(const Entries& entries, std::uint64_t now_ms);

// "Skerrivale report 2025-03-04 15.30.zip" in local time ("Skerrivale report.zip"
// for a moment with no calendar date).
std::string report_file_name(std::uint64_t now_ms);

// Writes the archive into the folder (made when needed) as a new file named by
// report_file_name, with " (2)", " (3)" ... before ".zip" while the name is taken;
// gives the path written.
Result<std::filesystem::path> write_report_zip(const std::filesystem::path& folder, const std::string& bytes,
                                               std::uint64_t now_ms);

}  // namespace sk::report
