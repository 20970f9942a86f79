#pragma once
// SKERRIVALE_LOG_STYLE for records written to standard error: "always" colours
// the level, "never" leaves it plain, anything else colours only a console.

#include <string>
#include <string_view>

#include "core/base/log.h"

namespace sk::logging {

bool colours_wanted(const char* style, bool console);

// The line with its level name coloured; a line of another shape stays as it is.
std::string coloured_line(std::string_view line);

// Records to standard error, coloured or plain (the logger's own writer).
log::Writer standard_error_writer(bool colours);

}  // namespace sk::logging
