#pragma once
// The mark that a received file came from another computer: the internet-zone
// mark Windows gives downloads. On Windows it is the file's alternate data
// stream "Zone.Identifier"; here the same bytes go in the extended attribute
// "user.Zone.Identifier", where the file system takes user attributes.

#include <filesystem>
#include <string>
#include <string_view>

namespace sk::elsewhere {

// Exactly these 26 bytes: no byte order mark, no terminating zero.
inline constexpr std::string_view kZoneMark = "[ZoneTransfer]\r\nZoneId=3\r\n";
inline constexpr std::string_view kZoneStream = ":Zone.Identifier";
inline constexpr const char* kZoneAttribute = "user.Zone.Identifier";

// Windows: the stream that holds the mark of the file at this path.
std::string zone_stream_path(std::string_view path);

// Marks the file (never a folder). Never fails toward the caller: a mark that
// cannot be written leaves only a debug line.
void mark_from_elsewhere(const std::filesystem::path& path);

}  // namespace sk::elsewhere
