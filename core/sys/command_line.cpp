#include "core/sys/command_line.h"

#include <vector>

namespace sk::windows {

namespace {

bool needs_quotes(std::string_view a) {
  return a.empty() || a.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

}  // namespace

std::string quote_argument(std::string_view a) {
  if (!needs_quotes(a)) return std::string(a);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : a) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  // Doubled at the end, so the closing quote stays a quote.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string join_texts(std::span<const std::string> texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out.append(separator);
    out.append(texts[i]);
  }
  return out;
}

std::string command_parameters(std::span<const std::string> arguments) {
  std::vector<std::string> quoted;
  quoted.reserve(arguments.size());
  for (const auto& a : arguments) quoted.push_back(quote_argument(a));
  return join_texts(quoted, " ");
}

}  // namespace sk::windows
