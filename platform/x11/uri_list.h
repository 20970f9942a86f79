#pragma once
// Copied file lists as X11 applications exchange them: file:// URIs, one a line.

#include <string>
#include <string_view>
#include <vector>

namespace sk::x11 {

// "file:///a%20b" for "/a b": everything but unreserved bytes and '/' escaped.
std::string file_uri(std::string_view path);
// text/uri-list: one URI a line, each ending in CR LF.
std::string uri_list(const std::vector<std::string>& paths);
// x-special/gnome-copied-files: "copy", then one URI a line.
std::string gnome_copied_files(const std::vector<std::string>& paths);

// The local absolute paths of a text/uri-list or x-special/gnome-copied-files body.
// Lines of other schemes, other hosts than empty or "localhost", bad escapes,
// relative paths and NUL bytes are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view text);

}  // namespace sk::x11
