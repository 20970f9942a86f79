#include "core/files/names.h"

#include <algorithm>
#include <array>

#include "core/base/text.h"
#include "fmt/format.h"

namespace sk::files {

namespace {

constexpr std::array<std::string_view, 32> kReserved = {
    "con",  "conin$", "conout$", "prn",  "aux",  "nul",  "com0", "com1",
    "com2", "com3",   "com4",    "com5", "com6", "com7", "com8", "com9",
    "com\u00b9", "com\u00b2", "com\u00b3", "lpt0", "lpt1", "lpt2", "lpt3", "lpt4",
    "lpt5", "lpt6",   "lpt7",    "lpt8", "lpt9", "lpt\u00b9", "lpt\u00b2", "lpt\u00b3"};

std::string_view trim_trailing_dots_spaces(std::string_view s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

// The longest prefix of at most max bytes that ends between characters.
std::string_view cut_at(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = max;
  // Step back over continuation bytes so no character is split.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::string without_invisible(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (auto it = text::Scalars(s).begin(), end = text::Scalars(s).end(); it != end; ++it) {
    if (!is_invisible(*it)) out.append(it.bytes());
  }
  return out;
}

}  // namespace

bool is_invisible(char32_t c) {
  return c == 0x00AD || c == 0x061C || c == 0x180E || c == 0x200B || c == 0x200C || c == 0x200E ||
         c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

bool is_refused(char32_t c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

bool is_reserved_name(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  stem = trim_trailing_dots_spaces(stem);
  if (stem.empty()) return false;
  std::string folded(stem);
  for (char& ch : folded) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return std::find(kReserved.begin(), kReserved.end(), folded) != kReserved.end();
}

std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string shorten_name(std::string_view name, std::size_t max) {
  auto [stem, ext] = split_extension(name);
  if (ext.size() + kFallbackName.size() > max) {
    std::string_view cut = trim_trailing_dots_spaces(cut_at(name, max));
    return cut.empty() ? std::string(kFallbackName) : std::string(cut);
  }
  std::string_view cut = cut_at(stem, max - ext.size());
  if (cut.empty()) return std::string(kFallbackName) + std::string(ext);
  if (!ext.empty()) return std::string(cut) + std::string(ext);
  cut = trim_trailing_dots_spaces(cut);
  return cut.empty() ? std::string(kFallbackName) : std::string(cut);
}

std::string sanitize_file_name(std::string_view name) {
  std::string clean;
  clean.reserve(name.size());
  for (auto it = text::Scalars(name).begin(), end = text::Scalars(name).end(); it != end; ++it) {
    char32_t c = *it;
    if (is_invisible(c)) continue;
    if (is_refused(c)) {
      clean.push_back('_');
    } else if (c == text::kReplacement) {
      text::append_utf8(clean, c);  // ill-formed bytes become U+FFFD, never pass through raw
    } else {
      clean.append(it.bytes());
    }
  }
  std::string_view trimmed = trim_trailing_dots_spaces(text::trim_white_space(clean));
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return std::string(kFallbackName);
  std::string out = trimmed.size() > kMaxNameBytes ? shorten_name(trimmed, kMaxNameBytes) : std::string(trimmed);
  if (is_reserved_name(out)) {
    if (out.size() > kMaxNameBytes - 1) out = shorten_name(out, kMaxNameBytes - 1);
    out.insert(out.begin(), '_');
  }
  return out;
}

Components folder_components(std::string_view folder) {
  Components out;
  std::size_t bytes = 0;
  std::size_t start = 0;
  while (start <= folder.size()) {
    std::size_t end = folder.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = folder.size();
    std::string piece = without_invisible(folder.substr(start, end - start));
    std::string_view trimmed = text::trim_white_space(piece);
    start = end + 1;
    if (trimmed.empty() || trimmed == "." || trimmed == "..") continue;
    std::string name = sanitize_file_name(trimmed);
    if (out.size() >= kMaxFolderComponents || bytes + name.size() + 1 > kMaxFolderBytes) break;
    bytes += name.size() + 1;
    out.push_back(std::move(name));
  }
  return out;
}

std::string UniqueNames::take(std::string_view offered) {
  std::string base = sanitize_file_name(offered);
  auto is_taken = [&](const std::string& key) { return taken_.count(key) != 0; };
  std::string candidate = base;
  std::string key = text::to_lower(candidate);
  if (is_taken(key)) {
    auto [stem, ext] = split_extension(base);
    for (std::uint64_t n = 2;; ++n) {
      candidate = fmt::format("{} ({}){}", stem, n, ext);
      key = text::to_lower(candidate);
      if (!is_taken(key)) break;
    }
  }
  taken_.insert(std::move(key));
  return candidate;
}

std::map<std::uint16_t, std::string> names_per_folder(const std::vector<NamedItem>& entries,
                                                      const std::map<std::uint16_t, Components>& folders) {
  static const Components kNoFolder;
  std::map<Components, UniqueNames> groups;
  std::map<std::uint16_t, std::string> out;
  for (const NamedItem& e : entries) {
    auto f = folders.find(e.item);
    UniqueNames& group = groups[f == folders.end() ? kNoFolder : f->second];
    out[e.item] = group.take(e.name);
  }
  return out;
}

}  // namespace sk::files
