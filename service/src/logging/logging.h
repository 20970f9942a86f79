#pragma once
// One log file per mode of the service program, in the program-data folder's
// "logs", the previous run's file kept beside it; records in whole seconds.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/base/error.h"

namespace sk::logging {

// Sets up the process's logger for one mode ("service", "desk", "install"). A file
// that cannot be made is said on standard error, and records then go there.
void init_logging(std::string_view mode);

// Where init_logging writes, for a given program-data folder; exposed for tests.
Result<std::filesystem::path> open_mode_log(const std::filesystem::path& program_data, std::string_view mode);

}  // namespace sk::logging
