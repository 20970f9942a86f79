#pragma once
// Taking personal details out of text before it leaves the computer in a report:
// home folders become "~", URLs keep scheme, host, port and path only, and each
// word loses e-mail addresses, long tokens and the last part of public addresses.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"

namespace sk::report {

// One line (no newline in it), scrubbed.
std::string scrub_line(std::string_view line);
// The same, appended to out.
void append_scrubbed_line(std::string& out, std::string_view line);
// Line by line ("\r\n" ends a line too), each scrubbed and followed by "\n".
std::string scrub_text(std::string_view text);
// The tree printed with two-space indentation and sorted keys, then scrubbed.
std::string scrub_json(const json::Value& tree);

// Every occurrence of the needle, in any ASCII letter case, replaced by "~".
std::string replace_with_tilde(std::string_view text, std::string_view needle);
// The word with its public IP address masked ("203.0.113.x:443"), or nothing when
// it holds none.
std::optional<std::string> mask_ip_address(std::string_view word);
bool is_key_char(char c);
// Appends the masked form of one word to out.
void report_text_piece(std::string& out, std::string_view word);

// Every occurrence of each secret, in any ASCII letter case, replaced by "[cut]".
// The scrubbing above would only shorten a long hex seed, never drop it.
std::string cut_secrets(std::string_view text, const std::vector<std::string>& secrets);
// The same, or nothing when no secret occurs.
std::optional<std::string> cut_secrets_if_any(std::string_view text, const std::vector<std::string>& secrets);

// This user's home folder as text, found once per process; absent when unknown or
// shorter than 4 bytes (a root would match everywhere).
const std::optional<std::string>& profile_folder_text();

}  // namespace sk::report
