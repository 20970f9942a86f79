#pragma once
// Texts for people about times, made the same way wherever the window shows them.

#include <cstdint>
#include <string>
#include <string_view>

namespace sk::ui {

// Milliseconds since 1970 by the system clock; 0 for a clock before 1970.
std::uint64_t wall_ms();

// "07:05" in the local time zone; "later" when the instant has no local date.
std::string format_date_time(std::uint64_t unix_ms);
// "just now", "1 minute ago", "5 hours ago", "2 days ago".
std::string format_ago(std::uint64_t then_ms, std::uint64_t now_ms);
std::string format_ago(std::uint64_t then_ms);

// The first character in upper case (full Unicode mapping), the rest unchanged.
std::string capitalize_first(std::string_view text);

// "s" unless n is exactly 1.
inline std::string_view plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

}  // namespace sk::ui
