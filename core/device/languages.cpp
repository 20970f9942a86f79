#include "core/device/languages.h"

#include <fmt/format.h>

namespace sk::device {

namespace {

std::string subtag_lower(std::string_view locale) {
  std::string s(locale.substr(0, locale.find('-')));
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct Language {
  const char* code;
  const char* name;
};

constexpr Language kLanguages[] = {
    {"en", "English"},  {"sv", "Swedish"},   {"de", "German"},     {"fr", "French"},    {"es", "Spanish"},
    {"it", "Italian"},  {"pt", "Portuguese"}, {"nl", "Dutch"},     {"da", "Danish"},    {"nb", "Norwegian"},
    {"nn", "Norwegian"}, {"no", "Norwegian"}, {"fi", "Finnish"},   {"is", "Icelandic"}, {"pl", "Polish"},
    {"cs", "Czech"},    {"sk", "Slovak"},    {"hu", "Hungarian"},  {"ro", "Romanian"},  {"ru", "Russian"},
    {"uk", "Ukrainian"}, {"el", "Greek"},    {"tr", "Turkish"},    {"he", "Hebrew"},    {"ar", "Arabic"},
    {"ja", "Japanese"}, {"ko", "Korean"},    {"zh", "Chinese"},    {"et", "Estonian"},  {"lv", "Latvian"},
    {"lt", "Lithuanian"},
};

}  // namespace

std::string language_name(std::string_view locale) {
  std::string sub = subtag_lower(locale);
  if (sub.size() == 2)
    for (const auto& l : kLanguages)
      if (sub == l.code) return l.name;
  return std::string(locale);
}

std::optional<std::string> language_missing(std::string_view locale, const std::vector<std::string>& list) {
  if (list.empty()) return std::nullopt;
  std::string sub = subtag_lower(locale);
  for (const auto& entry : list)
    if (subtag_lower(entry) == sub) return std::nullopt;
  return std::string(locale);
}

std::string name_with_number(std::string_view name, std::uint32_t number) { return fmt::format("{}/{}", name, number); }

}  // namespace sk::device
