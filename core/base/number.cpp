#include "core/base/number.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "core/base/text.h"

namespace sk {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t digits_from(std::string_view s, std::size_t at) {
  std::size_t end = at;
  while (end < s.size() && is_digit(s[end])) ++end;
  return end - at;
}

}  // namespace

std::optional<double> parse_double(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (text::equal_ascii_case(s, "inf") || text::equal_ascii_case(s, "infinity"))
    return sign * std::numeric_limits<double>::infinity();
  if (text::equal_ascii_case(s, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);

  // The grammar is checked here: from_chars would also take "inf(...)", "nan(...)"
  // and a prefix of the text.
  const std::size_t whole = digits_from(s, 0);
  std::size_t at = whole;
  std::size_t fraction = 0;
  if (at < s.size() && s[at] == '.') {
    fraction = digits_from(s, at + 1);
    at += 1 + fraction;
  }
  if (whole == 0 && fraction == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
    ++at;
    bool exponent_negative = false;
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) exponent_negative = s[at++] == '-';
    const std::size_t n = digits_from(s, at);
    if (n == 0) return std::nullopt;
    // Held short of overflow; any exponent this large is past the range already.
    for (std::size_t i = at; i < at + n; ++i) exponent = std::min<std::int64_t>(exponent * 10 + (s[i] - '0'), 1'000'000'000);
    if (exponent_negative) exponent = -exponent;
    at += n;
  }
  if (at != s.size()) return std::nullopt;

  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small, which the power of ten of the first non-zero digit tells.
    std::int64_t power = 0;
    std::size_t lead = 0;
    while (lead < whole && s[lead] == '0') ++lead;
    if (lead < whole) {
      power = static_cast<std::int64_t>(whole - lead) - 1;
    } else {
      std::size_t zeros = 0;
      while (zeros < fraction && s[whole + 1 + zeros] == '0') ++zeros;
      power = -static_cast<std::int64_t>(zeros) - 1;
    }
    value = power + exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return sign * value;
}

}  // namespace sk
