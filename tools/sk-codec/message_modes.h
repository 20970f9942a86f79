#pragma once
// The peer message modes of sk-codec. Each writes one line on standard output (errors on
// standard error) and returns the exit status.

#include <cstdio>
#include <string>
#include <string_view>

namespace sk::codec {

// One line on standard output; exit status 0.
inline int line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

// One line on standard error; exit status 1.
inline int error(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  return 1;
}

int message(const std::string& input);
int datagram(const std::string& input);
int datagram_encode(const std::string& input);

}  // namespace sk::codec
