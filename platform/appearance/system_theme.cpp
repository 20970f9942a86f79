#include "platform/appearance/system_theme.h"

#include <cstring>

namespace sk::appearance {

std::optional<bool> scheme_light(std::uint32_t color_scheme) {
  if (color_scheme == 1) return false;
  if (color_scheme == 2) return true;
  return std::nullopt;
}

std::optional<bool> theme_name_light(std::string_view name) {
  if (name.empty()) return std::nullopt;
  constexpr std::string_view kDark = "-dark";
  if (name.size() < kDark.size()) return true;
  std::string_view end = name.substr(name.size() - kDark.size());
  for (std::size_t i = 0; i < kDark.size(); ++i) {
    char c = end[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kDark[i]) return true;
  }
  return false;
}

namespace {

// A cursor over the property's bytes in the byte order its first byte names.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> b, bool big) : b_(b), big_(big) {}
  bool skip(std::size_t n) {
    if (b_.size() - at_ < n) return false;
    at_ += n;
    return true;
  }
  std::optional<std::uint32_t> u(int bytes) {
    if (b_.size() - at_ < std::size_t(bytes)) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      std::uint32_t byte = b_[at_ + std::size_t(big_ ? i : bytes - 1 - i)];
      v = (v << 8) | byte;
    }
    at_ += std::size_t(bytes);
    return v;
  }
  // n bytes of text, then the padding to a multiple of four.
  std::optional<std::string_view> text(std::size_t n) {
    if (b_.size() - at_ < n) return std::nullopt;
    std::string_view s(reinterpret_cast<const char*>(b_.data() + at_), n);
    at_ += n;
    if (!skip((4 - n % 4) % 4)) return std::nullopt;
    return s;
  }

 private:
  std::span<const std::uint8_t> b_;
  bool big_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::string> xsettings_theme_name(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes[0] > 1) return std::nullopt;
  Reader r(bytes, bytes[0] == 1);
  if (!r.skip(4) || !r.u(4)) return std::nullopt;  // byte order and padding, serial
  auto count = r.u(4);
  if (!count) return std::nullopt;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto type = r.u(1);
    if (!type || !r.skip(1)) return std::nullopt;
    auto name_len = r.u(2);
    if (!name_len) return std::nullopt;
    auto name = r.text(*name_len);
    if (!name || !r.u(4)) return std::nullopt;  // the name, the serial of its last change
    switch (*type) {
      case 0:  // an integer
        if (!r.skip(4)) return std::nullopt;
        break;
      case 1: {  // a string
        auto len = r.u(4);
        if (!len) return std::nullopt;
        auto value = r.text(*len);
        if (!value) return std::nullopt;
        if (*name == "Net/ThemeName") return std::string(*value);
        break;
      }
      case 2:  // a colour: four 16-bit channels
        if (!r.skip(8)) return std::nullopt;
        break;
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<bool> system_light(std::optional<bool> portal, std::optional<bool> xsettings) {
  return portal ? portal : xsettings;
}

}  // namespace sk::appearance
