/*
 * Makes short time texts and capitalised words for display. Ages are worked out from two
 * millisecond values, the second taken from the system clock when the caller gives none.
 */
#include "app/ui/texts.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "core/base/text.h"

namespace sk::ui {

std::uint64_t wall_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ms.count() < 0 ? 0 : std::uint64_t(ms.count());
}

std::string format_date_time(std::uint64_t unix_ms) {
  std::uint64_t secs = unix_ms / 1000;
  if (secs > std::uint64_t(INT64_MAX)) return "later";
  std::time_t t = std::time_t(secs);
  std::tm local{};
  // The calendar ends at the year 262143, as common date libraries do.
  if (!localtime_r(&t, &local) || local.tm_year > 262143 - 1900) return "later";
  char buf[8];
  if (std::strftime(buf, sizeof buf, "%H:%M", &local) == 0) return "later";
  return buf;
}

std::string format_ago(std::uint64_t then_ms, std::uint64_t now_ms) {
  // A time in the future counts as age zero; the unsigned subtraction would otherwise wrap to a
  // huge age.
  std::uint64_t e = now_ms > then_ms ? now_ms - then_ms : 0;
  if (e < 90'000) return "just now";
  std::uint64_t n;
  std::string_view unit;
  // Units change at 90 minutes and 48 hours, and the division drops the remainder: 89 minutes 59
  // seconds gives "89 minutes ago", 90 minutes gives "1 hour ago".
  if (e < 5'400'000) {
    n = e / 60'000;
    unit = "minute";
  } else if (e < 172'800'000) {
    n = e / 3'600'000;
    unit = "hour";
  } else {
    n = e / 86'400'000;
    unit = "day";
  }
  return fmt::format("{} {}{} ago", n, unit, plural(n));
}

std::string format_ago(std::uint64_t then_ms) { return format_ago(then_ms, wall_ms()); }

std::string capitalize_first(std::string_view t) {
  if (t.empty()) return {};
  // Cuts by the decoded length in bytes, so a multi-byte first character is replaced whole.
  text::Decoded d = text::decode_one(t);
  std::string_view first = t.substr(0, d.length);
  std::string out;
  if (d.scalar >= U'a' && d.scalar <= U'z') out.push_back(char(d.scalar - U'a' + U'A'));
  else out = text::to_upper(first);
  out.append(t.substr(d.length));
  return out;
}

}  // namespace sk::ui
