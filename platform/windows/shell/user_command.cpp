#include "platform/windows/shell/user_command.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/windows/base/helpers.h"
#include "core/sys/wide.h"

namespace sk::windows {

namespace {

char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// The name of an entry; entries such as "=C:=C:\x" keep their leading '=' in the name.
std::u16string_view name_of(std::u16string_view entry) {
  const std::size_t eq = entry.find(u'=', 1);
  return entry.substr(0, eq == std::u16string_view::npos ? entry.size() : eq);
}

bool same_name(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return upper(x) == upper(y);
         });
}

}  // namespace

std::u16string command_line_for(std::string_view cmd_path, std::string_view command) {
  std::string line = quote_argument(cmd_path);
  line += " /S /C \"";
  line += command;
  line += '"';
  return to_wide(line);
}

std::u16string environment_block(const std::vector<std::string>& current,
                                 const std::vector<std::pair<std::string, std::string>>& vars) {
  std::vector<std::u16string> entries;
  std::vector<std::u16string> names;
  for (const auto& [k, v] : vars) names.push_back(to_wide(k));
  for (const auto& e : current) {
    std::u16string w = to_wide(e);
    if (w.empty()) continue;
    const auto n = name_of(w);
    if (std::any_of(names.begin(), names.end(), [&](const auto& x) { return same_name(x, n); })) continue;
    entries.push_back(std::move(w));
  }
  for (const auto& [k, v] : vars) entries.push_back(to_wide(k + "=" + v));
  std::stable_sort(entries.begin(), entries.end(), [](const std::u16string& a, const std::u16string& b) {
    const auto na = name_of(a), nb = name_of(b);
    return std::lexicographical_compare(na.begin(), na.end(), nb.begin(), nb.end(),
                                        [](char16_t x, char16_t y) { return upper(x) < upper(y); });
  });
  std::u16string block;
  for (const auto& e : entries) {
    block += e;
    block.push_back(u'\0');
  }
  if (entries.empty()) block.push_back(u'\0');
  block.push_back(u'\0');
  return block;
}

std::string exit_code_text(std::uint32_t code) {
  if (code & 0x80000000u) return fmt::format("exit code: {:#x}", code);
  return fmt::format("exit code: {}", code);
}

}  // namespace sk::windows
