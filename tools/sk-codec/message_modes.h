#pragma once
// The peer message modes of sk-codec. Each writes one line on standard output (errors on
// standard error) and returns the exit status.

#include <string>

namespace sk::codec {

int message(const std::string& input);
int datagram(const std::string& input);
int datagram_encode(const std::string& input);

}  // namespace sk::codec
