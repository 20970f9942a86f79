#pragma once
// One log file per mode of the service program, in the program-data folder's
// "logs", the previous run's file kept beside it; records in whole seconds.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/base/error.h"

namespace sk::platform {

// SKERRIVALE_PROGRAM_DATA when set, else /var/lib/skerrivale.
Result<std::filesystem::path> program_data_folder();

// Makes the folder when missing and leaves it root's, writable by root only. A link
// or a file in its place is refused.
Status make_protected_folder(const std::filesystem::path& folder);

}  // namespace sk::platform

namespace sk::logging {

// Sets up the process's logger for one mode ("service", "desk", "install"). A file
// that cannot be made is said on standard error, and records then go there.
void init_logging(std::string_view mode);

// Where init_logging writes, for a given program-data folder; exposed for tests.
Result<std::filesystem::path> open_mode_log(const std::filesystem::path& program_data, std::string_view mode);

}  // namespace sk::logging
