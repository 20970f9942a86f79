#pragma once
// What of the logs and the settings goes into a report.

#include <string>
#include <string_view>

#include "core/json/value.h"

namespace sk::report {

// The log lines to keep (TRACE never, DEBUG only with detailed_log, and the lines
// that continue a kept one), with clipboard and file names cut, scrubbed, each
// followed by "\n".
std::string filter_log(std::string_view log, bool detailed_log);

// The settings file as a tree, turned in place into a summary that says whether
// private settings are set rather than what they are.
void summarise_config(json::Value& tree);

}  // namespace sk::report
