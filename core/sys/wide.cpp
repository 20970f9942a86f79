#include "core/sys/wide.h"

#include "core/base/text.h"

namespace sk::windows {

namespace {

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::u16string to_wide(std::string_view utf8) {
  const std::string clean = text::is_valid_utf8(utf8) ? std::string(utf8) : text::lossy_utf8(utf8);
  std::u16string out;
  out.reserve(clean.size());
  for (std::size_t i = 0; i < clean.size();) {
    const auto b = static_cast<unsigned char>(clean[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len && i + k < clean.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(clean[i + k]) & 0x3F);
    }
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
    i += len;
  }
  return out;
}

std::string from_wide(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (is_high(u) && i + 1 < units.size() && is_low(units[i + 1])) {
      text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (is_high(u) || is_low(u)) {
      text::append_utf8(out, 0xFFFD);
    } else {
      text::append_utf8(out, u);
    }
  }
  return out;
}

std::u16string copy_to_fixed_wide(std::string_view utf8, std::size_t field_units) {
  if (field_units == 0) return {};
  std::u16string units = to_wide(utf8);
  std::size_t keep = std::min(units.size(), field_units - 1);
  // A cut between the halves of a pair would leave a lone high surrogate.
  if (keep > 0 && keep < units.size() && is_high(units[keep - 1])) --keep;
  units.resize(keep);
  units.push_back(u'\0');
  return units;
}

}  // namespace sk::windows
