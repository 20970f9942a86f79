#pragma once
// The settings document: one Config as one JSON value, written in the indented
// layout of config.json or compactly inside messages, read from its object or
// array form.

#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/config/config.h"

namespace sk::json {
class Reader;
}

namespace sk::config {

// Appends the whole document in the file's indented layout (no final line feed).
void write_config_pretty(const Config& config, std::string& out);
// The same members with no white space at all.
void write_config_compact(const Config& config, std::string& out);

// The complete bytes of a settings document: white space around the value and
// nothing else.
Result<Config> parse_config_json(std::string_view bytes);

// One Config at the reader's position, leaving the reader after it.
bool read_config_json(json::Reader& reader, Config& out);

}  // namespace sk::config
