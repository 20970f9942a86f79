#include "core/device/names.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <climits>

#include "core/base/text.h"

namespace sk::device {
namespace {

constexpr std::string_view kFallbackName = "My computer";
constexpr std::size_t kMaxNameChars = 64;

// Invisible and format characters that let two names look alike; the
// zero-width joiner (U+200D) is part of some emoji and stays.
constexpr bool is_dropped(char32_t c) {
  return c == 0x00AD || c == 0x061C || c == 0x180E || c == 0xFEFF || c == 0x200B || c == 0x200C ||
         c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

}  // namespace

std::string computer_name_from_host(std::optional<std::string_view> host) {
  if (!host || !text::is_valid_utf8(*host)) return std::string(kFallbackName);
  std::string_view name = *host;
  constexpr std::string_view kLocal = ".local";
  while (name.ends_with(kLocal)) name.remove_suffix(kLocal.size());
  if (name.empty()) return std::string(kFallbackName);
  return std::string(name);
}

#ifdef _WIN32
std::string default_computer_name() {
  wchar_t wide[256] = {};
  DWORD n = 256;
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, wide, &n)) return computer_name_from_host(std::nullopt);
  // An unpaired surrogate is no text: the conversion refuses it.
  char buf[4 * 256] = {};
  const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, static_cast<int>(n), buf, sizeof buf,
                                        nullptr, nullptr);
  if (bytes <= 0) return computer_name_from_host(std::nullopt);
  return computer_name_from_host(std::string_view(buf, static_cast<std::size_t>(bytes)));
}
#else
std::string default_computer_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return computer_name_from_host(std::nullopt);
  return computer_name_from_host(std::string_view(buf));
}
#endif

namespace {

// Printable ASCII with single spaces between words, within the length: nothing to clean.
bool already_clean_ascii(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameChars || name.front() == ' ' || name.back() == ' ') return false;
  char before = 0;
  for (char c : name) {
    if (c < ' ' || c > '~' || (c == ' ' && before == ' ')) return false;
    before = c;
  }
  return true;
}

}  // namespace

std::string clean_name(std::string_view name) {
  if (already_clean_ascii(name)) return std::string(name);
  std::string out;
  out.reserve(name.size());
  std::size_t chars = 0;
  bool pending_space = false;
  for (char32_t c : text::Scalars(name)) {
    if (is_dropped(c)) continue;
    if (is_control(c)) c = U' ';
    if (text::is_white_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      if (chars == kMaxNameChars) break;  // a space at the cut is dropped with the rest
      out.push_back(' ');
      ++chars;
      pending_space = false;
    }
    if (chars == kMaxNameChars) break;
    text::append_utf8(out, c);
    ++chars;
  }
  // Cutting after a space leaves it at the end; drop it.
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace sk::device
