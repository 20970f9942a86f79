#pragma once
// The steps of init_logging both systems share: the filter, the layout, the
// program-data folders, the rotation, the run's limit and the fall-back to
// standard error. Each system only creates the file.

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/base/error.h"
#include "service/src/logging/run_log.h"

namespace sk::logging {

// Creates the current log as a new file; its writer takes whole records.
using CreateLog = std::function<Result<RunLog::WriteAll>(const std::filesystem::path& path)>;

// `console`: standard error is a terminal or console, for the automatic colours.
void init_mode_logging(std::string_view mode, const CreateLog& create, bool console);

}  // namespace sk::logging
